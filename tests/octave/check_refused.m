function check_refused(call, identifier, shown, what)
%CHECK_REFUSED  Fails unless CALL raises IDENTIFIER with every text of the
%   cell SHOWN in its message and assigns nothing. WHAT names the case.
result = 'untouched';
refused = false;
try
    result = call();
catch failure
    refused = true;
end
check_that(refused, '%s: not refused', what);
check_that(strcmp(failure.identifier, identifier), '%s: identifier %s, expected %s (%s)', what, ...
           failure.identifier, identifier, failure.message);
for k = 1:numel(shown)
    check_that(~isempty(strfind(failure.message, shown{k})), '%s: the message lacks "%s": %s', what, shown{k}, ...
               failure.message);
end
check_that(strcmp(result, 'untouched'), '%s: a result was assigned', what);
end
