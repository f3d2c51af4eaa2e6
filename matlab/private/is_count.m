function valid = is_count(value, lowest)
%IS_COUNT  Whether VALUE is a real numeric scalar holding a whole number
%   from LOWEST to 2^53, beyond which doubles no longer hold every whole
%   number.
valid = isnumeric(value) && isscalar(value) && isreal(value) && isfinite(value) && value == round(value) ...
        && value >= lowest && double(value) <= 2^53;
end
