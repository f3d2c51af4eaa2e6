function check_close(actual, expected, tolerance, what)
%CHECK_CLOSE  Fails unless ACTUAL matches EXPECTED within a relative TOLERANCE.
%   Element by element, abs(actual - expected) <= tolerance * abs(expected);
%   the sizes must agree.
check_that(isequal(size(actual), size(expected)), '%s: size %s, expected %s', what, ...
           mat2str(size(actual)), mat2str(size(expected)));
deviation = abs(actual - expected) ./ abs(expected);
[worst, at] = max(deviation(:));
check_that(all(deviation(:) <= tolerance), ...
           '%s: relative deviation %.3g at element %d (%s against %s), allowed %.3g', what, worst, at, ...
           num2str(actual(at), 17), num2str(expected(at), 17), tolerance);
end
