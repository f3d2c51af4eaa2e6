function valid = is_count(value, lowest)
%IS_COUNT  Whether VALUE is a real numeric scalar holding a whole number
%   from LOWEST to 2^53, beyond which doubles no longer hold every whole
%   number. A 64-bit integer is compared in its own class: converted to
%   double first, 2^53 + 1 would round to 2^53 and pass.
valid = isnumeric(value) && isscalar(value) && isreal(value) && isfinite(value) && value == round(value) ...
        && value >= lowest;
if valid && isinteger(value)
    valid = value <= cast(2^53, class(value));
elseif valid
    valid = double(value) <= 2^53;
end
end
