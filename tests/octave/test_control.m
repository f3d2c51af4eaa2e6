function cases = test_control()
% Smart inverters' control through the study functions: the engine's loop
% against an outer loop written here over the module feedersweep, on a
% table of plans; one run in any chunking, threads and slices merged; a
% steep undamped curve's cases in r.uncontrolled and in no figure; merges
% of other curves or dampings refused; bad curves and options refused by
% name; a plan without a curve as it always was.
cases = {@the_engines_loop_is_an_outer_loop_over_the_module, ...
         @one_run_in_any_chunking_threads_and_merged_slices, ...
         @a_steep_undamped_curve_leaves_its_cases_out_of_every_figure, ...
         @merges_of_other_curves_or_dampings_are_refused, ...
         @bad_curves_and_options_are_refused_by_name, ...
         @a_plan_without_a_curve_keeps_its_fields_and_digest};
end

function [feeder, V0, base] = control_feeder()
% The suite's feeder, its source raised to 1.03 pu as a substation's tap
% holds it, so that plants push the far nodes over the band.
feeder = fixture_feeder();
base = feeder.sourceVoltage;
V0 = 1.03 * base * ones(35, 1);
end

function unit = plant(varargin)
% One plant of 1-5 MVA at a far node, its fields over these.
unit = struct('Kind', 'generation', 'Size', [1e6 5e6], 'Nodes', [13 17 28 34]);
for a = 1:2:numel(varargin)
    unit.(varargin{a}) = varargin{a + 1};
end
end

function rows = plan_table()
% The ways of control, each a plant (or two) of the table.
volts = [0.92 0.44; 0.98 0; 1.02 0; 1.08 -0.44];
watts = [1.0 1; 1.06 0.1];
rows = {'volt-var', plant('VoltVar', volts);
        'volt-watt at power factor 0.95', plant('VoltWatt', watts, 'PowerFactor', 0.95);
        'both', plant('VoltVar', volts, 'VoltWatt', watts);
        'cos phi(P)', plant('PowerFactorByPower', [0.2 1; 1 -0.9]);
        'two units a case', plant('VoltVar', volts, 'Units', 2);
        'at its apparent power, reactive first', plant('VoltVar', volts, 'ApparentPower', 2.5e6);
        'at its apparent power, active first', plant('VoltVar', volts, 'ApparentPower', 2.5e6, 'Priority', 'active')};
end

function the_engines_loop_is_an_outer_loop_over_the_module()
[feeder, V0, base] = control_feeder();
rows = plan_table();
n = 40;
for r = 1:size(rows, 1)
    [~, drawnOf, plan] = feedersweep_cases(feeder.peakLoad, 'Add', rows{r, 2}, 'Seed', 3);
    [bareOf, ~, ~] = feedersweep_cases(feeder.peakLoad, 'Seed', 3);
    for damping = {'auto', 0.5}
        result = feedersweep_study(feeder.Z, plan, V0, n, 'BaseVoltage', base, 'Progress', false, ...
                                   'Keep', {'V'}, 'Damping', damping{1});
        for c = 1:n
            expected = outer_loop(feeder.Z, bareOf(c, 1), drawnOf(c, 1), plan.Add, V0, base, damping{1});
            what = sprintf('%s, damping %s, case %d', rows{r, 1}, num2str(damping{1}), c);
            check_that(result.controlSolves(c) == expected.solves, '%s: %d solves, the outer loop %d', what, ...
                       result.controlSolves(c), expected.solves);
            % The last solve's passes: warm from the last voltages, few.
            check_that(result.passes(c) == expected.passes, '%s: %d passes, the outer loop %d', what, ...
                       result.passes(c), expected.passes);
            check_that(max(abs(result.V(:, c) - expected.V)) / base <= 1e-12, '%s: V off by %g pu', what, ...
                       max(abs(result.V(:, c) - expected.V)) / base);
            check_that(abs(result.maxVoltage(c) - max(abs(expected.V(2:end))) / base) <= 1e-12, ...
                       '%s: maxVoltage', what);
            check_that(abs(result.reactivePower(c) - expected.reactive) <= 1e-9 * expected.rating, ...
                       '%s: reactivePower %.17g, the outer loop %.17g', what, result.reactivePower(c), expected.reactive);
            check_that(abs(result.curtailed(c) - expected.curtailed) <= 1e-9 * expected.rating, ...
                       '%s: curtailed %.17g, the outer loop %.17g', what, result.curtailed(c), expected.curtailed);
        end
        check_that(isempty(result.uncontrolled), '%s: %d cases uncontrolled', rows{r, 1}, numel(result.uncontrolled));
    end
end
end

function out = outer_loop(Z, bare, drawn, unit, V0, base, damping)
% A case's control, written apart from the engine's: each solve the
% module's sweep of the base loads and the units' present outputs, warm
% from the last voltages; each unit moved damping of the way to its
% target; until every unit is within 1e-6 of its apparent power of it and
% the sweep settled, or 100 solves.
present = find(drawn.present);
output = drawn.size(present);  % the table's plants have no profile
available = abs(unit.PowerFactor) * output;
nodes = drawn.node(present);
rating = drawn.size(present);
if ~isempty(unit.ApparentPower)
    rating(:) = unit.ApparentPower;
end
reactiveCurve = ~isempty(unit.VoltVar) || ~isempty(unit.PowerFactorByPower);
share = ones(size(output));
q = zeros(size(output));
if isequal(damping, 'auto')
    % |dq/dv| x rating x |Z| of the path to the source / base^2, summed.
    branches = feeder_branches();
    path = zeros(35, 1);
    for b = 1:34
        path(branches(b, 2) + 1) = path(branches(b, 1) + 1) + Z(b);
    end
    gain = 0;
    for u = 1:numel(output)
        slope = steepest(unit.VoltVar) * rating(u) + steepest(unit.VoltWatt) * available(u);
        gain = gain + slope * abs(path(nodes(u) + 1)) / base^2;
    end
    damping = 1 / (1 + gain);
end
start = V0;
worst = Inf;
lastStep = zeros(size(output));
solves = 0;
while true
    loads = bare;
    for u = 1:numel(output)
        re = (-abs(unit.PowerFactor) * output(u)) * share(u);
        if reactiveCurve
            im = -q(u);
        else
            im = (-sign(unit.PowerFactor) * sqrt(1 - unit.PowerFactor^2) * output(u)) * share(u);
        end
        loads(nodes(u) + 1) = complex(real(loads(nodes(u) + 1)) + re, imag(loads(nodes(u) + 1)) + im);
    end
    [~, V, ~, passes, change] = feedersweep(Z, [], loads, start, 1);
    solves = solves + 1;
    within = change < 1e-6;
    largest = 0;
    turned = false;
    targetShare = share;
    targetQ = q;
    for u = 1:numel(output)
        [targetShare(u), targetQ(u)] = target(unit, output(u), rating(u), abs(V(nodes(u) + 1)) / base);
        activeMiss = (targetShare(u) - share(u)) * abs(unit.PowerFactor) * output(u);
        reactiveMiss = reactiveCurve * (targetQ(u) - q(u));
        miss = max(abs(activeMiss), abs(reactiveMiss));
        within = within && miss <= 1e-6 * rating(u);
        step = activeMiss;
        if abs(reactiveMiss) >= abs(activeMiss)
            step = reactiveMiss;
        end
        turned = turned || step * lastStep(u) < 0;
        lastStep(u) = step;
        largest = max(largest, miss / rating(u));
    end
    if within || solves >= 100
        break
    end
    if turned && ~(largest < worst)
        damping = damping / 2;
    end
    worst = largest;
    share = share + damping * (targetShare - share);
    q = q + damping * (targetQ - q);
    start = V;
end
out.V = V;
out.passes = passes;
out.solves = solves;
if reactiveCurve
    out.reactive = sum(q);
else
    out.reactive = sum(sign(unit.PowerFactor) * sqrt(1 - unit.PowerFactor^2) * output .* share);
end
out.curtailed = sum(available - available .* share);
out.rating = max([rating(:); 1]);
end

function [share, q] = target(unit, output, rating, v)
% What a unit's curves ask at v pu, within its apparent power.
available = abs(unit.PowerFactor) * output;
share = 1;
if ~isempty(unit.VoltWatt)
    share = curve_at(unit.VoltWatt, v);
end
P = available * share;
q = 0;
if ~isempty(unit.VoltVar)
    q = curve_at(unit.VoltVar, v) * rating;
elseif ~isempty(unit.PowerFactorByPower)
    c = curve_at(unit.PowerFactorByPower, P / rating);
    q = sign(c) * P * sqrt(1 - c^2) / abs(c);
end
if ~unit.AtNight && output == 0
    q = 0;
end
if isempty(unit.VoltVar) && isempty(unit.PowerFactorByPower)
    if output * share > rating
        share = rating / output;
    end
    return
end
if P^2 + q^2 <= rating^2
    return
end
if strcmp(unit.Priority, 'reactive')
    q = min(max(q, -rating), rating);
    room = sqrt(max(0, rating^2 - q^2));
    if P > room
        share = room / available;
    end
else
    if P > rating
        share = rating / available;
        P = rating;
    end
    room = sqrt(max(0, rating^2 - P^2));
    q = min(max(q, -room), room);
end
end

function y = curve_at(points, x)
% Linear between the points, flat beyond the ends; the interpolation
% written out, so that a unit's target has the engine's bits and the two
% loops take the same steps.
xs = points(:, 1);
ys = points(:, 2);
if ~(x > xs(1))
    y = ys(1);
elseif x >= xs(end)
    y = ys(end);
else
    i = find(xs >= x, 1);
    t = (x - xs(i - 1)) / (xs(i) - xs(i - 1));
    y = ys(i - 1) + t * (ys(i) - ys(i - 1));
end
end

function s = steepest(points)
s = 0;
if ~isempty(points)
    s = max(abs(diff(points(:, 2)) ./ diff(points(:, 1))));
end
end

function one_run_in_any_chunking_threads_and_merged_slices()
[feeder, V0, base] = control_feeder();
sun = max(0, sin(pi * ((0:23) - 6) / 12));
unit = plant('VoltVar', [0.92 0.44; 0.98 0; 1.02 0; 1.08 -0.44], 'VoltWatt', [1.04 1; 1.08 0.3], ...
             'Profile', sun, 'Units', [0 2]);
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel(1:24), 'Cycle', true, ...
                                 'Add', unit, 'Seed', 9);
n = 1500;
if ~isempty(getenv('FEEDERSWEEP_UNDER_VALGRIND'))
    n = 300;  % memcheck runs the engine tens of times slower
end
options = {'BaseVoltage', base, 'Progress', false};
whole = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Threads', 1);
check_that(all(whole.controlSolves >= 1) && any(whole.controlSolves > 2), 'the units did not move');
check_that(isequal(size(whole.reactivePower), [1 n]) && isequal(size(whole.curtailed), [1 n]), ...
           'reactivePower and curtailed are kinds x n');
other = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'ChunkSize', 97, 'Threads', 3);
check_that(isequaln(rmfield(other, 'elapsed'), rmfield(whole, 'elapsed')), 'chunks of 97 on 3 threads are another run');
folder = tempname();
mkdir(folder);
cleanup = onCleanup(@() rmdir(folder, 's'));
files = cell(1, 3);
for k = 1:3
    files{k} = fullfile(folder, sprintf('slice%d.mat', k));
    feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Slice', [k 3], 'Output', files{k});
end
merged = feedersweep_merge(files{:});
check_that(isequaln(rmfield(merged, 'elapsed'), rmfield(whole, 'elapsed')), 'three slices merged are another run');
% Slices holding cases short of their targets merge as exactly.
[~, ~, steep] = feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', [0.992 0.44; 0.998 0; 1.002 0; ...
                                  1.008 -0.44]), 'Seed', 4);
options = [options, {'Damping', 1, 'MaxSolves', 3}];
warned = warning('off', 'feedersweep:study:uncontrolled');
restore = onCleanup(@() warning(warned));
whole = feedersweep_study(feeder.Z, steep, V0, n, options{:});
counted = whole.settled;
counted(whole.uncontrolled) = false;
check_that(max(whole.maxVoltage(whole.uncontrolled)) > max(whole.maxVoltage(counted)), ...
           'no case short of its targets higher than every counted case');
for k = 1:3
    feedersweep_study(feeder.Z, steep, V0, n, options{:}, 'Slice', [k 3], 'Output', files{k});
end
merged = feedersweep_merge(files{:});
check_that(isequaln(rmfield(merged, 'elapsed'), rmfield(whole, 'elapsed')), ...
           'three slices with uncontrolled cases merged are another run');
end

function a_steep_undamped_curve_leaves_its_cases_out_of_every_figure()
[feeder, V0, base] = control_feeder();
% The common points' voltages drawn ten times closer to 1 pu: ten times
% their slope.
steep = [0.992 0.44; 0.998 0; 1.002 0; 1.008 -0.44];
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', steep), 'Seed', 4);
n = 400;
options = {'BaseVoltage', base, 'Progress', false, 'Keep', {'V'}};
lastwarn('');
r = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Damping', 1, 'MaxSolves', 5);
[~, id] = lastwarn();
check_that(strcmp(id, 'feedersweep:study:uncontrolled'), 'no warning of the uncontrolled cases: %s', id);
check_that(numel(r.uncontrolled) > 10 && numel(r.uncontrolled) < n, '%d cases uncontrolled', numel(r.uncontrolled));
check_that(all(r.controlSolves(r.uncontrolled) == 5), 'an uncontrolled case stopped before MaxSolves');
counted = r.settled & ~isnan(r.minVoltage);
counted(r.uncontrolled) = false;
perUnit = abs(r.V(:, counted)) / base;
check_that(isequal(r.nodeMaxVoltage, max(perUnit, [], 2)), 'nodeMaxVoltage holds an uncontrolled case');
check_that(isequal(r.nodeAboveBand, sum(perUnit > 1.05, 2)), 'nodeAboveBand counts an uncontrolled case');
% Damped as 'auto' damps (by the curve's steepest slope, so slowly in its
% flat middle), the same curve comes to its targets given the solves.
damped = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'MaxSolves', 500);
% The summary's line, and its figures over the controlled cases alone.
summary = feedersweep_summary(r);
check_that(summary.control.uncontrolled == numel(r.uncontrolled) && summary.control.largestSolves == 5 ...
           && summary.control.controlled == n - numel(r.uncontrolled), 'the summary''s control figures');
check_that(summary.counted == sum(counted), 'the summary counts %d cases, not %d', summary.counted, sum(counted));
check_that(~isempty(strfind(summary.text, sprintf('Control: %d of %d cases', n - numel(r.uncontrolled), n))), ...
           'no control line in the summary: %s', summary.text);
check_that(isempty(damped.uncontrolled), 'the auto damping leaves %d cases uncontrolled', numel(damped.uncontrolled));
end

function merges_of_other_curves_or_dampings_are_refused()
[feeder, V0, base] = control_feeder();
volts = [0.92 0.44; 0.98 0; 1.02 0; 1.08 -0.44];
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', volts), 'Seed', 4);
[~, ~, steeper] = feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', [volts(:, 1), 2 * volts(:, 2)]), ...
                                    'Seed', 4);
n = 200;
options = {'BaseVoltage', base, 'Progress', false};
first = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Slice', [1 2]);
second = feedersweep_study(feeder.Z, steeper, V0, n, options{:}, 'Slice', [2 2]);
refuses(@() feedersweep_merge(first, second), 'feedersweep:study:mergeMismatch');
second = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Slice', [2 2], 'Damping', 0.5);
refuses(@() feedersweep_merge(first, second), 'feedersweep:study:mergeMismatch');
second = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Slice', [2 2], 'MaxSolves', 50);
refuses(@() feedersweep_merge(first, second), 'feedersweep:study:mergeMismatch');
second = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Slice', [2 2]);
merged = feedersweep_merge(first, second);
check_that(isequal(merged.controlSolves, [first.controlSolves, second.controlSolves]), 'solves not joined');
end

function bad_curves_and_options_are_refused_by_name()
[feeder, V0, base] = control_feeder();
volts = [0.92 0.44; 0.98 0; 1.02 0; 1.08 -0.44];
bad = {'VoltVar', [1.0 0; 0.9 0], 'feedersweep:cases:VoltVar';
       'VoltVar', [1.0 0], 'feedersweep:cases:VoltVar';
       'VoltVar', [0.9 NaN; 1.1 0], 'feedersweep:cases:VoltVar';
       'VoltVar', ones(3, 3), 'feedersweep:cases:VoltVar';
       'VoltWatt', [1.0 1; 1.1 1.5], 'feedersweep:cases:VoltWatt';
       'PowerFactorByPower', [0 1; 1 0], 'feedersweep:cases:PowerFactorByPower';
       'PowerFactorByPower', [0 1; 1 -1.1], 'feedersweep:cases:PowerFactorByPower';
       'ApparentPower', -1, 'feedersweep:cases:ApparentPower';
       'Priority', 'watts', 'feedersweep:cases:Priority';
       'AtNight', 2, 'feedersweep:cases:AtNight'};
for b = 1:size(bad, 1)
    unit = plant('VoltVar', volts, bad{b, 1}, bad{b, 2});
    if strcmp(bad{b, 1}, 'PowerFactorByPower')
        unit = plant(bad{b, 1}, bad{b, 2});
    end
    refuses(@() feedersweep_cases(feeder.peakLoad, 'Add', unit), bad{b, 3});
end
% Points as columns are points too.
[~, ~, asColumns] = feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', volts.'));
[~, ~, asRows] = feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', volts));
check_that(strcmp(asColumns.digest, asRows.digest), 'a 2 x k curve is another plan than its k x 2');
refuses(@() feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', volts, 'Kind', 'load')), ...
              'feedersweep:cases:VoltVar');
refuses(@() feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', volts, 'PowerFactor', 0.9)), ...
              'feedersweep:cases:VoltVar');
refuses(@() feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', volts, ...
              'PowerFactorByPower', [0 1; 1 0.9])), 'feedersweep:cases:PowerFactorByPower');
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', volts));
refuses(@() feedersweep_study(feeder.Z, plan, V0, 10, 'Progress', false), 'feedersweep:study:control');
loads = repmat(feeder.peakLoad, 1, 10);
refuses(@() feedersweep_study(feeder.Z, loads, V0, 10, 'Progress', false, 'BaseVoltage', base, ...
              'Damping', 0.5), 'feedersweep:study:control');
[~, ~, handled] = feedersweep_cases(feeder.peakLoad, 'Add', plant('VoltVar', volts, 'Profile', @(c) 0 * c + 1));
refuses(@() feedersweep_study(feeder.Z, handled, V0, 10, 'Progress', false, 'BaseVoltage', base), ...
              'feedersweep:study:control');
for option = {'Damping', 0; 'Damping', 1.5; 'Damping', 'fast'; 'Tolerance', 0; 'MaxSolves', 0.5}.'
    refuses(@() feedersweep_study(feeder.Z, plan, V0, 10, 'Progress', false, 'BaseVoltage', base, ...
                  option{1}, option{2}), ['feedersweep:study:' option{1}]);
end
end

function a_plan_without_a_curve_keeps_its_fields_and_digest()
[feeder, V0, base] = control_feeder();
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Add', plant('Priority', 'active', 'AtNight', true));
check_that(isequal(fieldnames(plan.Add).', {'Kind', 'Size', 'Nodes', 'PowerFactor', 'Units', 'Profile', 'sign'}), ...
           'a plan without a curve has the fields %s', strjoin(fieldnames(plan.Add).', ' '));
[~, ~, same] = feedersweep_cases(feeder.peakLoad, 'Add', plant());
check_that(strcmp(plan.digest, same.digest), 'Priority or AtNight without a curve changed the digest');
r = feedersweep_study(feeder.Z, plan, V0, 20, 'Progress', false, 'BaseVoltage', base);
check_that(~any(isfield(r, {'controlSolves', 'reactivePower', 'curtailed', 'uncontrolled'})), ...
           'a study without a curve has control fields');
check_that(~any(isfield(r.fingerprint, {'Damping', 'Tolerance', 'MaxSolves'})), ...
           'a study without a curve has control in its fingerprint');
end

function refuses(call, identifier)
check_refused(call, identifier, {}, identifier);
end
