function check_that(condition, varargin)
%CHECK_THAT  Fails the current test case unless CONDITION holds.
%   CHECK_THAT(CONDITION, FORMAT, ...) reports the message made from FORMAT
%   and the further arguments, as sprintf makes it.
if ~(islogical(condition) || isnumeric(condition)) || isempty(condition) || ~all(condition(:))
    if isempty(varargin)
        varargin = {'check failed'};
    end
    error('feedersweep_tests:failed', varargin{:});
end
end
