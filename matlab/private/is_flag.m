function valid = is_flag(value)
%IS_FLAG  Whether VALUE stands for true or false: a real logical or numeric
%   scalar of 0 or 1.
valid = (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && (value == 0 || value == 1);
end
