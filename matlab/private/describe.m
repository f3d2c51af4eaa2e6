function text = describe(value)
%DESCRIBE  A short description of a value for error messages: a row of
%   text quoted, a number or logical of up to four elements with its class
%   and value, a handle by its text, anything else by its size and class.
if ischar(value) && size(value, 1) <= 1
    text = sprintf('''%s''', value);
elseif (isnumeric(value) || islogical(value)) && numel(value) <= 4
    text = sprintf('%s %s', class(value), mat2str(full(value)));
elseif isa(value, 'function_handle')
    text = sprintf('the handle %s', func2str(value));
else
    sizeText = sprintf('%dx', size(value));
    text = sprintf('a %s %s', sizeText(1:end - 1), class(value));
end
end
