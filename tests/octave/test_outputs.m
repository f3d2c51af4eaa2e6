function cases = test_outputs()
% What a call returns for each number of outputs and each form of input.
cases = {@every_output_count_gives_the_same_outputs, @outputs_have_their_documented_form, ...
         @real_inputs_read_as_complex_with_zero_imaginary_parts, @count_and_shape_forms, ...
         @inputs_are_left_unchanged};
end

function every_output_count_gives_the_same_outputs()
[Z, loads, V0] = sample_inputs([0.4 1 0.7]);
inputs = {Z, [], loads, V0, 3};
all5 = call_feedersweep(5, inputs);
for count = 0:4
    outputs = call_feedersweep(count, inputs);
    for k = 1:numel(outputs)
        check_same(outputs{k}, all5{k}, sprintf('output %d of %d', k, count));
    end
end
end

function outputs_have_their_documented_form()
[Z, loads, V0] = sample_inputs([0.4 1 0.7]);
[S, V, I, passes, change] = feedersweep(Z, [], loads, V0, 3);
forms = {S, [35 3], true; V, [35 3], true; I, [34 3], true; passes, [1 3], false; change, [1 3], false};
for k = 1:size(forms, 1)
    value = forms{k, 1};
    check_that(isa(value, 'double') && isequal(size(value), forms{k, 2}) && iscomplex(value) == forms{k, 3}, ...
               'output %d: %s %s, complex %d', k, class(value), mat2str(size(value)), iscomplex(value));
end
check_that(all(passes >= 1 & passes <= 100 & passes == round(passes)), 'passes %s', mat2str(passes));
check_same(V(1, :), V0(1, :), 'source voltages');
end

function real_inputs_read_as_complex_with_zero_imaginary_parts()
% A resistive feeder with purely active loads and real start voltages.
[Z, loads, V0] = sample_inputs([0.5 1]);
realInputs = {real(Z), [], real(loads), real(V0), 2};
complexInputs = {complex(real(Z), 0), [], complex(real(loads), 0), complex(real(V0), 0), 2};
check_that(isreal(realInputs{1}) && iscomplex(complexInputs{1}), 'the inputs are not of the kinds compared');
expected = call_feedersweep(5, complexInputs);
for position = [1 3 4]
    mixed = complexInputs;
    mixed{position} = realInputs{position};
    actual = call_feedersweep(5, mixed);
    for k = 1:5
        check_same(actual{k}, expected{k}, sprintf('output %d with input %d real', k, position));
    end
end
actual = call_feedersweep(5, realInputs);
for k = 1:5
    check_same(actual{k}, expected{k}, sprintf('output %d with every input real', k));
end
end

function count_and_shape_forms()
[Z, loads, V0] = sample_inputs([0.4 1 0.7]);
three = call_feedersweep(5, {Z, [], loads, V0, 3});
columnsOf = @(outputs, columns) cellfun(@(x) x(:, columns), outputs, 'UniformOutput', false);
forms = {
    'count 0',                   {Z, [], loads, V0, 0},                           []
    'count 2.7',                 {Z, [], loads, V0, 2.7},                         1:2
    'count -0.5',                {Z, [], loads, V0, -0.5},                        []
    'count int32(2)',            {Z, [], loads, V0, int32(2)},                    1:2
    'count single(3)',           {Z, [], loads, V0, single(3)},                   1:3
    'more columns than cases',   {Z, [], [loads loads], [V0 V0], 3},              1:3
    'loads and V0 as rows',      {Z, [], reshape(loads, 1, []), V0(:).', 3},      1:3
    'longer Z, any spare',       {[Z; 1e9 * Z], complex(rand(5), 1), loads, V0, 3}, 1:3
    };
for f = 1:size(forms, 1)
    actual = call_feedersweep(5, forms{f, 2});
    expected = columnsOf(three, forms{f, 3});
    for k = 1:5
        check_same(actual{k}, expected{k}, sprintf('%s, output %d', forms{f, 1}, k));
    end
end
end

function inputs_are_left_unchanged()
[Z, loads, V0] = sample_inputs([0.4 1]);
spare = complex(ones(34, 1), 2);
saved = {Z, spare, loads, V0};
realSaved = {real(Z), real(loads), real(V0)};
realInputs = realSaved;
[S, V] = feedersweep(Z, spare, loads, V0, 2); %#ok<ASGLU>
[S, V] = feedersweep(realInputs{1}, [], realInputs{2}, realInputs{3}, 2); %#ok<ASGLU>
current = {Z, spare, loads, V0};
for k = 1:4
    check_same(current{k}, saved{k}, sprintf('complex input %d after the call', k));
end
for k = 1:3
    check_same(realInputs{k}, realSaved{k}, sprintf('real input %d after the call', k));
end
end
