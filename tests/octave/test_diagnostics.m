function cases = test_diagnostics()
% Outputs 4 and 5: how each case ended.
cases = {@edge_cases_end_after_their_passes, @the_sample_day_settles};
end

function edge_cases_end_after_their_passes()
[Z, loads, V0, feeder] = sample_inputs(0.8);
none = complex(zeros(35, 1));
flat = V0;
otherStarts = [flat(1); repmat(11000 - 300i, 34, 1)];
withSourceLoad = [20e3 + 5e3i; loads(2:end)];
zeroAtNode7 = flat;
zeroAtNode7(8) = 0;
zeroBeyondSource = [flat(1); zeros(34, 1)];
noImpedance = complex(zeros(34, 1));
[~, overload] = sample_inputs(12);
edges = {
    % what                                     Z            loads           V0                passes  change
    'zero loads, flat start',                  Z,           none,           flat,             1,      'zero'
    'zero loads, other starts',                Z,           none,           otherStarts,      2,      'zero'
    'zero impedances',                         noImpedance, loads,          flat,             2,      'zero'
    'one zero start, loads at every node',     Z,           withSourceLoad, zeroAtNode7,      2,      'nan'
    'zero starts everywhere but the source',   Z,           loads,          zeroBeyondSource, 1,      'nan'
    'one zero start, zero loads',              Z,           none,           zeroAtNode7,      1,      'nan'
    'all inputs zero',                         noImpedance, none,           none,             1,      'nan'
    'overloaded feeder',                       Z,           overload,       flat,             100,    'volts'
    };
for e = 1:size(edges, 1)
    [what, impedance, load, start, expectedPasses, expectedChange] = edges{e, :};
    [~, ~, ~, passes, change] = feedersweep(impedance, [], load, start, 1);
    check_that(passes == expectedPasses, '%s: %d passes, expected %d', what, passes, expectedPasses);
    switch expectedChange
        case 'zero'
            ok = change == 0;
        case 'nan'
            ok = isnan(change);
        case 'volts'
            ok = change > 1;
    end
    check_that(ok, '%s: change %g V, expected %s', what, change, expectedChange);
end
check_that(feeder.sourceVoltage == flat(1), 'the start is not at the source voltage');
end

function the_sample_day_settles()
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs(feeder.dayLevel);
[~, ~, ~, passes, change] = feedersweep(Z, [], loads, V0, 24);
check_that(all(change < 1e-9), 'hours of the day did not settle: %s', mat2str(find(~(change < 1e-9))));
check_that(all(passes >= 2), 'a realistic hour ended after one pass');
end
