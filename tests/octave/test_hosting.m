function cases = test_hosting()
% feedersweep_hosting through the engine: its capacities against a ladder
% of sizes solved by the module's own call and judged here, its summary
% against its per-case figures, the same result on any threads and split
% of the cases, and its options refused with identifiers naming them.
cases = {@the_search_agrees_with_a_ladder_of_the_modules_call, @each_node_takes_its_smallest_case, ...
         @the_same_result_on_any_threads_and_split, @bad_options_are_refused_naming_the_option, ...
         @the_help_example_runs, @the_summary_names_the_weakest_node_and_draws_each_along_the_feeder};
end

function the_summary_names_the_weakest_node_and_draws_each_along_the_feeder()
feeder = fixture_feeder();
loads = feeder.peakLoad * feeder.yearLevel(1:48);
r = feedersweep_hosting(feeder.Z, loads, 1.03 * feeder.sourceVoltage * ones(35, 1), 48, 'Nodes', [3 12 30], ...
                        'Resolution', 10e3, 'Progress', false);
s = feedersweep_summary(r);
[weakest, at] = min(r.capacity([4 13 31]));
nodes = [3 12 30];
check_that(s.feederCapacity == weakest && s.feederNode == nodes(at), 'the weakest node: %d at %g VA', ...
           s.feederNode, s.feederCapacity);
check_that(~isempty(strfind(s.text, sprintf('node %d (%s, case %d)', nodes(at), r.limit{nodes(at) + 1}, ...
                                        r.bindingCase(nodes(at) + 1)))), 'the summary: %s', s.text);
% The table read again: a share's capacity and each month's smallest,
% against the sorted capacities here.
s = feedersweep_summary(r, 'Share', 0.1, 'Months', true, 'Start', [2027 1 31], 'HoursPerCase', 1);
for node = nodes
    judged = sort(r.capacityByCase(node + 1, ~isnan(r.capacityByCase(node + 1, :))));
    check_that(s.shareCapacity(node + 1) == judged(floor(0.1 * numel(judged)) + 1), 'node %d: a tenth''s capacity', ...
               node);
    january = r.capacityByCase(node + 1, 1:24);
    february = r.capacityByCase(node + 1, 25:48);
    check_that(isequaln(s.monthlyCapacity(node + 1, :), [min(january), min(february)]), ...
               'node %d: the months'' smallest capacities', node);
end
check_refused(@() feedersweep_summary(r, 'Months', true), 'feedersweep:summary:Months', {'Start'}, 'months undated');
figure('visible', 'off');
closing = onCleanup(@() close(gcf));
feedersweep_summary(r, 'Picture', true);
marks = findobj(gca, 'type', 'line', 'marker', 'o');
x = get(marks, 'xdata');
if iscell(x)
    x = [x{:}];
end
check_that(numel(x) == 3, 'the picture marks %d nodes, not the 3 searched', numel(x));
end

function the_help_example_runs()
[megawatts, hour, why] = run_help_example('feedersweep_hosting', {'megawatts', 'hour', 'why'});
check_that(isequal(size(megawatts), [34 1]) && all(megawatts > 0 & megawatts <= 10), 'capacities %s', ...
           mat2str(megawatts'));
check_that(all(hour >= 1 & hour <= 8760 & hour == round(hour)), 'binding hours %s', mat2str(hour'));
check_that(iscellstr(why) && all(ismember(why, {'over-voltage', 'thermal', 'reverse flow', ''})), 'limits');
end

function [Z, loads, V0] = day(scale)
[Z, loads, V0] = sample_inputs(scale * fixture_feeder().dayLevel);
V0 = V0(:, 1);
end

function the_search_agrees_with_a_ladder_of_the_modules_call()
[Z, loads, V0] = day(1);
step = 20e3;  % VA
top = 6e6;    % VA
r = feedersweep_hosting(Z, loads, V0, 24, 'Range', [0 top], 'Resolution', step, 'PowerFactor', 0.95, ...
                        'Ampacity', 350 * ones(34, 1), 'Progress', false);
pf = 0.95;
for pair = [28 3; 13 14; 1 4; 33 20].'
    [node, hour] = deal(pair(1), pair(2));
    sizes = [0:step:top - step, top];
    ladder = repmat(loads(:, hour), 1, numel(sizes));
    % Generation: the unit's power taken off its node's load.
    ladder(node + 1, :) = ladder(node + 1, :) - sizes * pf - 1i * sizes * sqrt(1 - pf^2);
    [~, V, I, ~, change] = feedersweep(Z, [], ladder, V0, numel(sizes), 0);
    pu = abs(V) / 12660;
    worse = @(figure) figure > figure(:, 1);
    broken = ~(change < 1e-6) ...
             | any((pu(2:end, :) > 1.05 & worse(pu(2:end, :))) | (pu(2:end, :) < 0.95 & pu(2:end, :) < pu(2:end, 1)), 1) ...
             | any(abs(I) > 350 & worse(abs(I)), 1);
    rung = find(broken, 1);
    capacity = r.capacityByCase(node + 1, hour);
    if isempty(rung)
        check_that(capacity == top && r.limitByCase(node + 1, hour) == 0, 'node %d, hour %d: not unbounded', node, hour);
    else
        check_that(abs(capacity - sizes(rung - 1)) <= step, 'node %d, hour %d: %g against the ladder''s %g', node, ...
                   hour, capacity, sizes(rung - 1));
        check_that(r.limitByCase(node + 1, hour) > 0, 'node %d, hour %d: no limit', node, hour);
    end
end
end

function each_node_takes_its_smallest_case()
[Z, loads, V0] = day(1.6);  % some hours under the band already
r = feedersweep_hosting(Z, loads, V0, 24, 'Band', [0.97 1.05], 'ReverseFlow', 0, 'Resolution', 1e4, ...
                        'Nodes', [5 28 13], 'Progress', false);
check_that(isequal(size(r.capacityByCase), [35 24]) && isequal(size(r.capacity), [35 1]), 'sizes');
check_that(all(isnan(r.capacity(setdiff(1:35, [6 29 14])))), 'nodes not asked hold NaN');
check_that(any(bitand(r.baseViolations, 2)), 'no hour under the band: the fixture is wrong');
words = containers.Map({1, 2, 4, 8, 16, 32}, {'over-voltage', 'under-voltage', 'thermal', 'reverse flow', ...
                                              'trip change', 'not settled'});
for row = [6 29 14]
    [smallest, binding] = min(r.capacityByCase(row, :));
    check_that(r.capacity(row) == smallest && r.bindingCase(row) == binding, 'node %d: not its smallest case', row - 1);
    check_that(smallest > 0, 'node %d: an hour already under its band charged to the unit', row - 1);
    check_that(strcmp(r.limit{row}, words(r.limitByCase(row, binding))), 'node %d: limit %s', row - 1, r.limit{row});
    check_that(r.element(row) == r.elementByCase(row, binding) && ~r.unbounded(row), 'node %d: element', row - 1);
end
end

function the_same_result_on_any_threads_and_split()
[Z, loads, V0] = day(1);
loads = repmat(loads, 1, 3);
options = {'Ampacity', 300 * ones(34, 1), 'VoltageChange', 0.03, 'Resolution', 5e4, 'Progress', false};
one = feedersweep_hosting(Z, loads, V0, 72, options{:}, 'Threads', 1);
four = feedersweep_hosting(Z, loads, V0, 72, options{:}, 'Threads', 4);
first = feedersweep_hosting(Z, loads(:, 1:31), V0, 31, options{:});
rest = feedersweep_hosting(Z, loads(:, 32:end), V0, 41, options{:});
fields = {'capacityByCase', 'limitByCase', 'elementByCase', 'baseViolations'};
for f = 1:numel(fields)
    check_that(isequaln(one.(fields{f}), four.(fields{f})), '%s: threads 1 and 4 differ', fields{f});
    check_that(isequaln(one.(fields{f}), [first.(fields{f}), rest.(fields{f})]), '%s: the split differs', fields{f});
end
check_that(isequaln(one.capacity, four.capacity) && isequaln(one.limit, four.limit), 'the summary differs');
end

function bad_options_are_refused_naming_the_option()
[Z, loads, V0] = day(1);
bad = {
    'Range', [5 5]; 'Range', [-1 5]; 'Range', [5 1]; 'Range', [0 Inf]; 'Range', [0 NaN]; 'Range', 5;
    'Resolution', 0; 'Resolution', -1; 'Resolution', Inf; 'Resolution', [1 2];
    'Nodes', 0; 'Nodes', 35; 'Nodes', [1 1]; 'Nodes', 1.5; 'Nodes', []; 'Nodes', [1 2; 3 4];
    'Kind', 'solar'; 'Kind', 1; 'PowerFactor', 0; 'PowerFactor', 1.1;
    'Ampacity', ones(33, 1); 'Ampacity', zeros(34, 1); 'ReverseFlow', -1;
    'ReverseFlowBranches', 34; 'ReverseFlowBranches', [2 2]; 'VoltageChange', 0; 'Shape', -1;
    'Band', [0.9 2]; 'Threads', -1;
    };
for k = 1:size(bad, 1)
    [name, value] = bad{k, :};
    check_refused(@() feedersweep_hosting(Z, loads, V0, 24, name, value), ['feedersweep:hosting:' name], ...
                  {['''' name '''']}, sprintf('%s, bad value %d', name, k));
end
check_refused(@() feedersweep_hosting(Z, loads, V0, 24, 'Shape', ones(1, 23)), 'feedersweep:hosting:Shape', ...
              {'24', '23'}, 'a shape of another length');
check_refused(@() feedersweep_hosting(Z, loads, V0, 24, 'Grid', 1), 'feedersweep:hosting:option', {'Grid'}, ...
              'an unknown option');
check_refused(@() feedersweep_hosting(Z, loads(:, 1:23), V0, 24), 'feedersweep:hosting:loads', {'35 x 24'}, ...
              'loads of another size');
end
