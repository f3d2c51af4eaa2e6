function cases = test_engine()
% The study functions on the compiled engine: a plan given to the study
% against its loads, per-node band counts against counts over kept
% voltages, drawn numbers of units, failures inside a chunk.
cases = {@a_plan_its_handle_and_its_loads_give_one_study_in_any_chunking, ...
         @band_counts_are_counts_over_the_kept_voltages_and_merge_as_sums, ...
         @drawn_unit_counts_are_uniform_and_rebuild_the_loads, @failures_inside_a_chunk_keep_their_identifiers, ...
         @the_summary_shows_the_studys_band_counts_and_names_their_band, ...
         @clearing_the_engine_ends_its_threads_and_a_study_after_it_works};
end

function [plan, loadsOf] = solar_plan(varargin)
% A year cycled, a spread on every node and solar units, as a planner
% would make it.
feeder = fixture_feeder();
solar = struct('Kind', 'generation', 'Size', [0 4e5], 'Units', [1 3], ...
               'Profile', max(0, sin(pi * ((0:23) - 6) / 12)));
[loadsOf, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, ...
                                       'Spread', [0.9 1.1], 'Add', solar, 'Seed', 11, varargin{:});
end

function a_plan_its_handle_and_its_loads_give_one_study_in_any_chunking()
feeder = fixture_feeder();
n = 3000;
if ~isempty(getenv('FEEDERSWEEP_UNDER_VALGRIND'))
    n = 300;  % memcheck runs the engine tens of times slower
end
V0 = feeder.sourceVoltage * ones(35, 1);
[plan, loadsOf] = solar_plan();
% A plan with a size handle the study makes through its loads handle.
sized = struct('Kind', 'load', 'Size', @(u) 3e4 * sqrt(u), 'Units', 2);
[handlePlan, handleLoadsOf] = solar_plan('Add', sized);
for p = 1:2
    if p == 1
        sources = {plan, loadsOf, loadsOf(1, n)};
    else
        sources = {handlePlan, handleLoadsOf};
    end
    expected = strip(feedersweep_study(feeder.Z, sources{end}, V0, n, 'Threads', 1, 'Progress', false));
    runs = {{'Threads', 1}, {'Threads', 0, 'ChunkSize', 77}, {'Threads', 3, 'ChunkSize', 29}};
    for s = 1:numel(sources)
        for k = 1:numel(runs)
            if k == 3 && s ~= 1
                continue
            end
            r = feedersweep_study(feeder.Z, sources{s}, V0, n, runs{k}{:}, 'Progress', false);
            check_that(isequaln(strip(r), expected), 'plan %d, source %d, run %d: not the array study''s result', ...
                       p, s, k);
        end
    end
end
% Slices of a plan's study merge into its one run.
parts = arrayfun(@(k) feedersweep_study(feeder.Z, plan, V0, n, 'Slice', [k 3], 'ChunkSize', 50, ...
                                        'Progress', false), 1:3, 'UniformOutput', false);
whole = feedersweep_study(feeder.Z, plan, V0, n, 'Progress', false);
check_that(isequaln(strip(feedersweep_merge(parts{[3 1 2]})), strip(whole)), 'merged slices differ from one run');
end

function r = strip(r)
% A plan's study holds the plan's digest, its profiles' time map and its
% units' installed powers, its loads' study none of them.
r = rmfield(r, intersect(fieldnames(r), {'elapsed', 'installed', 'installedGeneration'}));
r.fingerprint = rmfield(r.fingerprint, intersect(fieldnames(r.fingerprint), {'plan', 'timeMap'}));
end

function band_counts_are_counts_over_the_kept_voltages_and_merge_as_sums()
quiet = quiet_unsettled(); %#ok<NASGU>
feeder = fixture_feeder();
n = 1500;
[plan, loadsOf] = solar_plan();
loads = 3 * loadsOf(1, n);    % heavy: some cases do not settle
V0 = feeder.sourceVoltage * ones(35, 1);
bands = {[0.95 1.05], [0.9 0.97], [1 1]};
for b = 1:numel(bands)
    band = bands{b};
    r = feedersweep_study(feeder.Z, loads, V0, n, 'Band', band, 'Keep', {'V'}, 'ChunkSize', 400, ...
                          'BaseVoltage', 12000, 'Progress', false);
    perUnit = abs(r.V(:, r.settled)) / 12000;
    check_that(any(~r.settled) && any(r.settled), 'band %s: the study should mix settled and unsettled', ...
               mat2str(band));
    check_same(r.nodeBelowBand, sum(perUnit < band(1), 2), sprintf('band %s: below', mat2str(band)));
    check_same(r.nodeAboveBand, sum(perUnit > band(2), 2), sprintf('band %s: above', mat2str(band)));
    check_same(r.band, band, 'the band');
    check_same(r.fingerprint.Band, band, 'the fingerprint''s band');
end
parts = arrayfun(@(k) feedersweep_study(feeder.Z, plan, V0, n, 'Slice', [k 4], 'Progress', false), 1:4, ...
                 'UniformOutput', false);
merged = feedersweep_merge(parts{:});
whole = feedersweep_study(feeder.Z, plan, V0, n, 'Progress', false);
check_same(merged.nodeBelowBand, whole.nodeBelowBand, 'merged counts below');
check_same(merged.nodeAboveBand, whole.nodeAboveBand, 'merged counts above');
other = feedersweep_study(feeder.Z, plan, V0, n, 'Slice', [1 4], 'Band', [0.9 1.1], 'Progress', false);
check_refused(@() feedersweep_merge(other, parts{2:4}), 'feedersweep:study:mergeMismatch', {'band'}, ...
              'slices of other bands');
end

function drawn_unit_counts_are_uniform_and_rebuild_the_loads()
feeder = fixture_feeder();
n = 30000;  % cases: a share of a third within 2 points is then 4 standard deviations
solar = struct('Kind', 'generation', 'Size', [1e5 4e5], 'Units', [1 3], 'Nodes', [5 9 30]);
fixed = solar;
fixed.Units = 3;
[loadsOf, drawnOf] = feedersweep_cases(feeder.peakLoad, 'Add', solar, 'Seed', 4);
[~, fixedDrawnOf] = feedersweep_cases(feeder.peakLoad, 'Add', fixed, 'Seed', 4);
units = drawnOf(1, n);
fixedUnits = fixedDrawnOf(1, n);
counts = sum(units.present, 1);
for count = 1:3
    share = mean(counts == count);
    check_that(abs(share - 1 / 3) < 0.02, '%d units in %.4f of the cases, not a third', count, share);
end
check_same(units.node, fixedUnits.node, 'the nodes of a drawn and a fixed number of units');
check_same(units.size, fixedUnits.size, 'their sizes');
check_same(units.installed, sum(units.size .* units.present, 1), 'the installed power');
% Loads rebuilt from what was drawn, unit by unit.
cases = [1 2 77 29999];
loads = loadsOf(1, n);
for c = cases
    rebuilt = feeder.peakLoad;
    for u = 1:3
        node = units.node(u, c);
        rebuilt(node + 1) = rebuilt(node + 1) + units.power(u, c);
    end
    check_same(loads(:, c), rebuilt, sprintf('case %d''s loads from its draws', c));
end
check_refused(@() feedersweep_cases(feeder.peakLoad, 'Add', setfield(solar, 'Units', [3 1])), ...
              'feedersweep:cases:Add', {'Units'}, 'units [3 1]');
end

function failures_inside_a_chunk_keep_their_identifiers()
feeder = fixture_feeder();
V0 = feeder.sourceVoltage * ones(35, 1);
failing = @(c) error('test:profile', 'no profile for case %d', c(end));
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', failing);
check_refused(@() feedersweep_study(feeder.Z, plan, V0, 100, 'Progress', false), ...
              'feedersweep:study:loadsFailed', {'no profile for case 1'}, 'a failing profile handle');
badSize = struct('Kind', 'load', 'Size', @(u) u(1:end - 1), 'Units', 2);
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Add', badSize);
check_refused(@() feedersweep_study(feeder.Z, plan, V0, 100, 'Progress', false), ...
              'feedersweep:study:loadsFailed', {'Size handle', 'must return'}, 'a size handle of the wrong size');
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.dayLevel);
check_refused(@() feedersweep_study(feeder.Z, plan, V0, 100, 'Progress', false), ...
              'feedersweep:cases:profileEnd', {'beyond the 24 columns'}, 'a profile that ends');
end

function the_summary_shows_the_studys_band_counts_and_names_their_band()
feeder = fixture_feeder();
n = 2000;
plan = solar_plan();
r = feedersweep_study(feeder.Z, plan, feeder.sourceVoltage * ones(35, 1), n, 'Band', [0.97 1.01], ...
                      'Progress', false);
s = feedersweep_summary(r);
check_same(s.nodeBand, [0.97 1.01], 'the summary''s node band');
check_same(s.nodeBelowShare, r.nodeBelowBand / s.counted, 'shares below');
[~, order] = sort(r.nodeBelowBand(2:35), 'descend');
check_same(s.nodesMostBelow, reshape(order(1:3), 1, []), 'the nodes most often below');
check_that(all(s.nodeAboveShare(s.nodesMostAbove + 1) >= max(s.nodeAboveShare(setdiff(2:35, s.nodesMostAbove + 1)))), ...
           'the nodes most often above are not the highest shares');
text = evalc('feedersweep_summary(r)');
check_that(~isempty(strfind(text, 'the study''s band, not the 0.95-1.05')), 'the summary does not name its band: %s', ...
           text);
text = evalc('feedersweep_summary(r, ''Band'', [0.97 1.01])');
check_that(isempty(strfind(text, 'the study''s band, not')), 'the same band is named as another: %s', text);
% The graphics libraries keep memory memcheck calls lost: not there.
if isempty(getenv('FEEDERSWEEP_UNDER_VALGRIND'))
    shown = figure('Visible', 'off');
    closeFigure = onCleanup(@() close(shown));
    s = feedersweep_summary(r, 'Picture', true); %#ok<NASGU>
    check_that(numel(findobj(shown, 'Type', 'axes')) >= 2, 'the picture has no envelope and shares');
end
end

function clearing_the_engine_ends_its_threads_and_a_study_after_it_works()
% The engine's own pool, apart from the module's: kept between chunks, ended
% when the engine is cleared, started again by a study after that.
feeder = fixture_feeder();
plan = solar_plan();
V0 = feeder.sourceVoltage * ones(35, 1);
clear('feedersweep_engine');
before = numel(dir('/proc/self/task'));
r = feedersweep_study(feeder.Z, plan, V0, 2000, 'Threads', 4, 'Progress', false);
check_that(numel(dir('/proc/self/task')) >= before + 3, 'four threads asked for, %d beside the host''s', ...
           numel(dir('/proc/self/task')) - before);
clear('feedersweep_engine');
for tries = 1:1000  % a joined thread can stay listed while the system reaps it
    if numel(dir('/proc/self/task')) == before
        break
    end
    pause(0.001);
end
check_that(numel(dir('/proc/self/task')) == before, 'after clear: %d threads, %d before', ...
           numel(dir('/proc/self/task')), before);
again = feedersweep_study(feeder.Z, plan, V0, 2000, 'Threads', 4, 'Progress', false);
clear('feedersweep_engine');
check_that(isequaln(rmfield(again, 'elapsed'), rmfield(r, 'elapsed')), 'a study after clear differs');
end
