function cases = test_fingerprint()
% What a study's fingerprint guarantees: parts of studies that differ at
% any case of a plan, or at a probe case of arrays and handles, or in their
% Reduce handle, are refused by the merge; so are parts whose own figures
% contradict each other and parts of the older format. A plan edited by
% hand is another plan, or refused; one without handles is plain numbers.
cases = {@the_plan_digest_is_the_oracles, @the_engines_plan_digest_is_the_m_codes_for_every_kind_of_plan, ...
         @parts_of_other_studies_and_damaged_parts_are_refused, ...
         @a_plan_edited_by_hand_is_another_study_or_refused, @a_plan_is_plain_numbers_that_outlive_the_session};
end

function the_plan_digest_is_the_oracles()
% digest_oracle.py computes the digest in exact integers, as MATLAB must
% get it too.
[~, ~, plan] = feedersweep_cases((1:35).' * (1 + 0.5i), 'Seed', 7, 'Spread', [0.9 1.1]);
check_that(strcmp(plan.digest, '1d80f672554fc4'), 'the plan''s digest is %s', plan.digest);
end

function the_engines_plan_digest_is_the_m_codes_for_every_kind_of_plan()
% The engine's digest (study/digest.h), which feedersweep_cases gives a
% plan, against the m-code's that the study functions made before it: every
% field and its shape, handles by their text (a kind of no units too),
% -0, NaN, codes beyond 127, the most kinds, more than two blocks of words.
feeder = fixture_feeder();
sun = max(0, sin(pi * ((0:23) - 6) / 12));
solar = struct('Kind', 'generation', 'Size', [0 2e6], 'Nodes', [3 7 20], 'PowerFactor', 0.95, 'Units', [1 2], ...
               'Profile', sun);
heat = struct('Kind', 'load', 'Size', [1e4 5e4], 'Units', 1);
odd = feeder.peakLoad;
odd([2 5]) = -0;
odd(9) = NaN;
% A text of bytes past 127 (UTF-8's for e acute), made so whatever this
% file's encoding is read as.
accented = str2func(['@(c) numel(''' char([195 169]) ''') + 0 * c']);
most = repmat({solar, heat}, 1, 32);
most = most(1:63);
plans = {
    % what                                   base                         options
    'no options',                            real(feeder.peakLoad),       {}
    'a complex base, spread and seed',       (1:35).' * (1 + 0.5i),       {'Seed', 7, 'Spread', [0.9 1.1]}
    'a complex base of no imaginary part',   complex(real(feeder.peakLoad), zeros(35, 1)), {}
    'a base with -0 and NaN',                odd,                         {}
    'a row base',                            feeder.peakLoad.',           {'Seed', 4294967295}
    'a profile row, cycled',                 feeder.peakLoad,             {'Profile', feeder.yearLevel(1:24), 'Cycle', true}
    'a profile per node',                    feeder.peakLoad,             {'Profile', repmat(linspace(0.5, 1, 7), 35, 1)}
    'a profile of a year, many blocks',      feeder.peakLoad,             {'Profile', feeder.yearLevel}
    'an empty profile row',                  feeder.peakLoad,             {'Profile', zeros(1, 0)}
    'a profile handle',                      feeder.peakLoad,             {'Profile', @(c) 0.5 + 0 * c}
    'a profile handle of codes past 127',    feeder.peakLoad,             {'Profile', accented}
    'two kinds of unit',                     feeder.peakLoad,             {'Add', {solar, heat}, 'Spread', [1 1], 'Seed', 5}
    'a size handle',                         feeder.peakLoad,             {'Add', setfield(heat, 'Size', @(u) 1e4 * (1 + u))}
    'a unit profile handle',                 feeder.peakLoad,             {'Add', setfield(solar, 'Profile', @(c)   mod(c, 2))}
    'a handle in a kind of no units',        feeder.peakLoad,             {'Add', struct('Kind', 'load', 'Size', @(u) u, 'Units', 0)}
    'units [2 2], nodes repeated, as int32', feeder.peakLoad,             {'Add', struct('Kind', 'load', 'Size', [1 2], 'Units', [2 2], 'Nodes', int32([4 4 9]))}
    'the most kinds',                        feeder.peakLoad,             {'Add', most}
    };
for p = 1:size(plans, 1)
    [what, base, options] = plans{p, :};
    [~, ~, plan] = feedersweep_cases(base, options{:});
    expected = mcode_plan_digest(plan);
    check_that(strcmp(plan.digest, expected), '%s: the engine''s digest %s, the m-code''s %s', what, plan.digest, ...
               expected);
    [~, ~, again] = feedersweep_cases(plan);
    check_that(strcmp(again.digest, expected), '%s: the plan read anew has the digest %s', what, again.digest);
end
end

function digest = mcode_plan_digest(plan)
% A plan's digest as plan_digest.m made it over number_digest.m before the
% engine made it.
values = {plan.format, plan.base, plan.Profile, plan.Cycle, plan.Spread, plan.Seed, numel(plan.Add)};
for kind = 1:numel(plan.Add)
    add = plan.Add(kind);
    values = [values, {add.sign, add.Size, add.Nodes, add.PowerFactor, add.Units, add.Profile}]; %#ok<AGROW>
end
digest = number_digest(values);
end

function parts_of_other_studies_and_damaged_parts_are_refused()
feeder = fixture_feeder();
n = 2000;
V0 = feeder.sourceVoltage * ones(35, 1);
late = feeder.yearLevel;
late(1900) = 1.05 * late(1900);    % one late hour, no probe case
head = @(S, V, I, passes, change, first) abs(I(1, :));
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Spread', [0.9 1.1], 'Seed', 3);
[~, ~, latePlan] = feedersweep_cases(feeder.peakLoad, 'Profile', late, 'Spread', [0.9 1.1], 'Seed', 3);
loads = feeder.peakLoad * feeder.yearLevel(1:n);
V0s = repmat(V0, 1, n);
lateV0 = V0s;
lateV0(1, n) = 1.01 * lateV0(1, n);    % case n is a probe case
byHandle = @(values) @(first, count) values(:, first:first + count - 1);
lateLoads = loads;
lateLoads(:, 1866) = 1.1 * lateLoads(:, 1866);    % probe case 1866
slice = @(k, source, start, varargin) feedersweep_study(feeder.Z, source, start, n, 'Slice', [k 2], ...
                                                        'Progress', false, varargin{:});
one = slice(1, plan, V0);
part = @(varargin) slice(2, varargin{:});
good = part(plan, V0);
older = good;
older.fingerprint = struct('Z', good.fingerprint.Z, 'n', n, 'BaseVoltage', [], 'Reduce', false, ...
                           'Band', good.band, 'firstLoads', good.fingerprint.probeLoads(:, 1), ...
                           'firstV0', good.fingerprint.probeV0(:, 1));
studies = {
    % what                               first part                   second part                                       identifier       the message shows
    'a profile differing late',          one,                         part(latePlan, V0),                               'mergeMismatch', {'plans'}
    'V0 differing at the last case',     slice(1, loads, V0s),        part(loads, lateV0),                              'mergeMismatch', {'V0 differ at case 2000'}
    'a handle differing at a probe',     slice(1, byHandle(loads), V0), part(byHandle(lateLoads), V0),                  'mergeMismatch', {'loads differ at case 1866'}
    'another Reduce handle',             slice(1, plan, V0, 'Reduce', head), part(plan, V0, 'Reduce', @(S, V, I, passes, change, first) abs(I(2, :))), 'mergeMismatch', {'Reduce handles', 'I(2,:)'}
    'a plan and its loads',              one,                         part(loads, V0),                                  'mergeMismatch', {'plans'}
    'settled with change 5',             one,                         with(good, 'change', 5, 'settled', true),         'mergeInput',    {'contradicts', 'settled'}
    'passes 1e9',                        one,                         with(good, 'passes', 1e9),                        'mergeInput',    {'contradicts', 'passes'}
    'minVoltage above maxVoltage',       one,                         with(good, 'minVoltage', good.maxVoltage(1) + 1), 'mergeInput',    {'contradicts', 'minVoltage'}
    'nodeMinVoltage below every case',   one,                         with(good, 'nodeMinVoltage', good.nodeMinVoltage - 0.01), 'mergeInput', {'contradicts', 'nodeMinVoltage'}
    'band counts over its cases',        one,                         with(good, 'nodeAboveBand', good.nodeAboveBand + n), 'mergeInput',  {'nodeAboveBand'}
    'the older format',                  one,                         older,                                            'mergeInput',    {'older format', 'run its study again'}
    };
for s = 1:size(studies, 1)
    [what, first, second, identifier, shown] = studies{s, :};
    check_refused(@() feedersweep_merge(first, second), ['feedersweep:study:' identifier], shown, what);
end
check_that(isequal(rmfield(feedersweep_merge(good, one), 'elapsed'), ...
                   rmfield(feedersweep_study(feeder.Z, plan, V0, n, 'Progress', false), 'elapsed')), ...
           'the undamaged parts do not merge into one run');
end

function part = with(part, varargin)
% The part with the first case's field set to a value, or a whole field.
for a = 1:2:numel(varargin)
    name = varargin{a};
    value = varargin{a + 1};
    if numel(value) == 1 && numel(part.(name)) > 1 && ~any(strcmp(name, {'nodeMinVoltage', 'nodeAboveBand'}))
        part.(name)(1) = value;
    else
        part.(name) = value;
    end
end
end

function [plan, study] = edited_plans_study()
% A plan of every kind of number: a profile, cycled, a spread, two kinds of
% unit (one with a profile and a drawn count), a seed; a small study of it.
feeder = fixture_feeder();
n = 240;
sun = max(0, sin(pi * ((0:23) - 6) / 12));
solar = struct('Kind', 'generation', 'Size', [0 2e6], 'Nodes', [3 7 20], 'PowerFactor', 0.95, 'Units', [1 2], ...
               'Profile', sun);
heat = struct('Kind', 'load', 'Size', [1e4 5e4], 'Units', 1);
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel(1:24), 'Cycle', true, ...
                                 'Spread', [0.9 1.1], 'Add', {solar, heat}, 'Seed', 5);
V0 = feeder.sourceVoltage * ones(35, 1);
study = @(source, varargin) feedersweep_study(feeder.Z, source, V0, n, 'Progress', false, varargin{:});
end

function a_plan_edited_by_hand_is_another_study_or_refused()
% Every number of a plan edited in turn, and every field removed: the study
% of the edited plan is refused, or is another study whose slice the merge
% refuses beside the original's, or (an edit of what follows from the
% rest) is the original study; never two studies merged as one.
[plan, study] = edited_plans_study();
whole = rmfield(study(plan), 'elapsed');
first = study(plan, 'Slice', [1 2]);
set = @(field, value) setfield(plan, field, value); %#ok<SFLD>
unit = @(k, field, value) setfield(plan, 'Add', setfield(plan.Add, {k}, field, value)); %#ok<SFLD>
edits = {
    % what                        the edited plan                                  outcome
    'a base load tripled',        set('base', plan.base .* [1; 1; 3; ones(32, 1)]), 'another'
    'every base load tripled',    set('base', 3 * plan.base),                      'another'
    'a profile value',            set('Profile', plan.Profile + [0, 0.1, zeros(1, 22)]), 'another'
    'no cycle',                   set('Cycle', false),                             'refused'
    'the spread',                 set('Spread', [0.9 1.2]),                        'another'
    'no spread',                  set('Spread', []),                               'another'
    'the seed',                   set('Seed', 6),                                  'another'
    'a unit''s size',             unit(1, 'Size', [0 3e6]),                        'another'
    'a unit''s nodes',            unit(1, 'Nodes', [4; 7; 20]),                    'another'
    'a unit''s power factor',     unit(1, 'PowerFactor', 0.9),                     'another'
    'a unit''s count',            unit(1, 'Units', [1 3]),                         'another'
    'a unit''s profile',          unit(1, 'Profile', [plan.Add(1).Profile(1:23), 0.5]), 'another'
    'a unit''s kind',             unit(2, 'Kind', 'generation'),                   'another'
    'the other unit''s count',    unit(2, 'Units', 2),                             'another'
    'a unit''s sign alone',       unit(1, 'sign', 1),                              'same'
    'the digest',                 set('digest', 'ffffffffffffff'),                 'same'
    'handles said',               set('handles', true),                            'same'
    'an earlier plan''s engine',  set('engine', {zeros(1, 7)}),                    'same'
    'a field not a plan''s',      set('Sead', 6),                                  'refused'
    'the format',                 set('format', 'feedersweep_cases plan 2'),       'refused'
    };
for field = fieldnames(plan).'
    edits(end + 1, :) = {['no ' field{1}], rmfield(plan, field{1}), 'refused'}; %#ok<AGROW>
end
edits(strcmp(edits(:, 1), 'no handles'), 3) = {'same'};
for e = 1:size(edits, 1)
    [what, edited, expected] = edits{e, :};
    % The calls alone inside try, so that a failed check is not taken for a
    % refusal.
    second = [];
    try
        second = study(edited, 'Slice', [2 2]);
    catch failure
        check_that(strncmp(failure.identifier, 'feedersweep:', 12), '%s: refused as %s (%s)', what, ...
                   failure.identifier, failure.message);
        outcome = 'refused';
    end
    if ~isempty(second)
        merged = [];
        try
            merged = feedersweep_merge(first, second);
        catch failure
            check_that(strcmp(failure.identifier, 'feedersweep:study:mergeMismatch'), '%s: merge refused as %s', ...
                       what, failure.identifier);
            outcome = 'another';
        end
        if ~isempty(merged)
            check_that(isequal(rmfield(merged, 'elapsed'), whole), '%s: two studies merged as one', what);
            outcome = 'same';
        end
    end
    check_that(strcmp(outcome, expected), '%s: %s, expected %s', what, outcome, expected);
end
end

function a_plan_is_plain_numbers_that_outlive_the_session()
% Saved in MATLAB's format and loaded, or after the session forgot every
% function, a plan gives its study bit for bit.
[plan, study] = edited_plans_study();
whole = rmfield(study(plan), 'elapsed');
folder = tempname();
mkdir(folder);
removeFolder = onCleanup(@() rmdir(folder, 's'));
file = fullfile(folder, 'plan.mat');
save('-v7', file, 'plan');
loaded = load(file);
check_that(isequal(rmfield(study(loaded.plan), 'elapsed'), whole), 'the plan loaded from its file: another study');
clear functions
check_that(isequal(rmfield(study(plan), 'elapsed'), whole), 'the plan after clear functions: another study');
end
