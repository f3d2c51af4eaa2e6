function cases = test_errors()
% Bad calls are refused with an identifier, and the session goes on.
cases = {@bad_calls_are_refused_with_their_identifier, @the_module_works_after_refusing};
end

function bad_calls_are_refused_with_their_identifier()
calls = bad_calls();
for c = 1:size(calls, 1)
    [what, outputCount, inputs, identifier] = calls{c, :};
    before = inputs;
    outputs = repmat({'untouched'}, 1, max(outputCount, 1));
    refused = false;
    try
        outputs = call_feedersweep(outputCount, inputs);
    catch failure
        refused = true;
    end
    check_that(refused, '%s: the call was not refused', what);
    check_that(strcmp(failure.identifier, ['feedersweep:' identifier]), '%s: identifier %s, expected feedersweep:%s', ...
               what, failure.identifier, identifier);
    check_that(~isempty(failure.message), '%s: empty message', what);
    % Octave names a MEX module before its message, and the oct-file does
    % the same: once.
    check_that(strncmp(failure.message, 'feedersweep: ', 13), '%s: the message does not start with the name: %s', ...
               what, failure.message);
    check_that(isempty(regexp(failure.message, 'feedersweep:?\s+feedersweep', 'once')), ...
               '%s: the module is named twice: %s', what, failure.message);
    check_that(all(strcmp(outputs, 'untouched')), '%s: outputs were assigned', what);
    check_that(isequaln(inputs, before), '%s: inputs changed', what);
end
end

function the_module_works_after_refusing()
[Z, loads, V0] = sample_inputs([0.4 1]);
[S, V, I] = feedersweep(Z, [], loads, V0, 2);
for attempt = 1:100
    try
        feedersweep(Z, [], loads(1:69), V0, 2);
    catch %#ok<CTCH>
    end
end
[S2, V2, I2] = feedersweep(Z, [], loads, V0, 2);
check_same(S2, S, 'S after refusals');
check_same(V2, V, 'V after refusals');
check_same(I2, I, 'I after refusals');
end
