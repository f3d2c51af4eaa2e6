function text = number_digest(values)
%NUMBER_DIGEST  A digest of a cell of values (numbers, logicals, text,
%   function handles by their text without white space), the same bits in
%   MATLAB and Octave: 14 hexadecimal digits. The study functions' m-code
%   made the fingerprint's digests so before the engine made them
%   (study/digest.h); kept as the tests' oracle of the engine's.
%
%   Each value becomes 16-bit words (a header of its kind and size, then
%   its doubles' bytes or its characters' codes); the words are hashed
%   twice, each time by blocks of 512 words times fixed coefficients modulo
%   a prime below 2^26, the blocks chained by a multiplier. Every product
%   and sum stays below 2^53, so the arithmetic is exact in doubles and
%   alike in both hosts; a change of one word always changes the digest
%   (the prime exceeds every word difference, and the chaining is a
%   bijection).
words = cell(1, numel(values));
for v = 1:numel(values)
    words{v} = value_words(values{v});
end
words = [words{:}];
words = [value_words(numel(words)), words];
block = 512;  % words: 2^16 * 2^26 * 512 stays below 2^53
words(end + 1:block * ceil(numel(words) / block)) = 0;
words = reshape(words, block, []);
primes = [67108859 67108837];
multipliers = [48271 69621];
digits = zeros(1, 2);
for h = 1:2
    % Fixed coefficients: a Lehmer sequence modulo 2^31 - 1, reduced. Made
    % by doubling (state k + j is state k times multiplier^j), since the
    % interpreter's 512 single steps cost more than all the hashing.
    lehmer = 2147483647;
    states = mod((12345 + h) * multipliers(h), lehmer);
    step = multipliers(h);  % multiplier^numel(states)
    while numel(states) < block
        states = [states, times_mod(states, step, lehmer)]; %#ok<AGROW>
        step = times_mod(step, step, lehmer);
    end
    coefficients = 1 + mod(states(1:block).', primes(h) - 1);
    blocks = mod(sum(bsxfun(@times, words, coefficients), 1), primes(h));
    chained = 0;
    for b = 1:numel(blocks)
        chained = mod(chained * 65599 + blocks(b) + 1, primes(h));
    end
    digits(h) = chained;
end
text = sprintf('%07x%07x', digits(1), digits(2));
end

function product = times_mod(a, b, modulus)
% a .* b modulo a modulus below 2^31, exact in doubles: b is split into
% 16-bit halves, so no product reaches 2^53.
high = floor(b / 65536);
product = mod(mod(a * high, modulus) * 65536 + a * (b - 65536 * high), modulus);
end

function words = value_words(value)
% A value's words: its kind, its size, then its contents.
if isa(value, 'function_handle')
    value = regexprep(func2str(value), '\s', '');
end
shape = double(typecast(size(value), 'uint16'));
if ischar(value)
    kind = 1;
    contents = double(value(:)).';
elseif islogical(value) || isnumeric(value)
    kind = 2 + ~isreal(value);
    value = double(value(:));
    if ~isreal(value)
        value = [real(value); imag(value)];
    end
    value(value == 0) = 0;  % -0 is 0
    contents = double(typecast(value.', 'uint16'));
else
    error('feedersweep:study:digest', 'Cannot digest %s.', class(value));
end
words = [kind, numel(shape), shape, contents];
end
