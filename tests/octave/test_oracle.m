function cases = test_oracle()
% feedersweep against an independent Newton-Raphson load flow.
cases = {@sample_day_matches_newton_raphson, @heavy_case_near_collapse_matches_newton_raphson};
end

function sample_day_matches_newton_raphson()
feeder = fixture_feeder();
compare_with_oracle(feeder.dayLevel);
end

function heavy_case_near_collapse_matches_newton_raphson()
% 3.25 times the peak: the feeder carries no more than about 3.3 times it.
[~, V] = compare_with_oracle(3.25);
check_that(min(abs(V)) / 12660 < 0.6, 'the heavy case is not near collapse: lowest voltage %.3f pu', ...
           min(abs(V)) / 12660);
end

function [S, V, I] = compare_with_oracle(levels)
[Z, loads, V0] = sample_inputs(levels);
[S, V, I, ~, change] = feedersweep(Z, [], loads, V0, numel(levels));
check_that(all(change < 1e-9), 'a case did not settle: change %g V', max(change));
for k = 1:numel(levels)
    [Vn, In, Sn] = newton_power_flow(Z, loads(:, k), V0(1, k));
    what = sprintf('level %.2f', levels(k));
    check_close(V(:, k), Vn, 1e-11, [what ', node voltages']);
    check_close(I(:, k), In, 1e-9, [what ', branch currents']);
    check_close(S(:, k), Sn, 1e-9, [what ', node powers']);
end
end
