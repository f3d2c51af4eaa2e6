function check_same(actual, expected, what)
%CHECK_SAME  Fails unless ACTUAL and EXPECTED hold equal values in arrays
%   of the same size (NaN equals NaN; complex 2+0i equals real 2).
check_that(isequal(size(actual), size(expected)), '%s: size %s, expected %s', what, ...
           mat2str(size(actual)), mat2str(size(expected)));
check_that(isequaln(actual, expected), '%s: values differ (first at element %d)', what, ...
           find(~(actual(:) == expected(:) | (isnan(actual(:)) & isnan(expected(:)))), 1));
end
