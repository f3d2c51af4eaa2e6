function write_call(folder, inputs)
%WRITE_CALL  Calls feedersweep with INPUTS (a cell) for five outputs and
%   writes the inputs and outputs into FOLDER, one file each (Z.bin,
%   loads.bin, V0.bin, S.bin, V.bin, I.bin, passes.bin, change.bin), plus
%   n and threads as text (call.txt): each array as three uint64 (rows,
%   columns, whether complex) and its doubles column by column, a complex
%   one's parts interleaved, every bit as the oct-file gave it. An output
%   Octave made real (every imaginary part zero) is written as real.
mkdir(folder);
names = {'Z', 'spare', 'loads', 'V0'};
for k = [1 3 4]
    write_array(fullfile(folder, [names{k} '.bin']), inputs{k});
end
threads = 1;
if numel(inputs) > 5
    threads = inputs{6};
end
f = fopen(fullfile(folder, 'call.txt'), 'w');
fprintf(f, '%.17g %.17g\n', inputs{5}, threads);
fclose(f);
outputs = cell(1, 5);
[outputs{:}] = feedersweep(inputs{:});
results = {'S', 'V', 'I', 'passes', 'change'};
for k = 1:5
    write_array(fullfile(folder, [results{k} '.bin']), outputs{k});
end
end

function write_array(file, x)
f = fopen(file, 'w');
fwrite(f, [size(x, 1), size(x, 2), iscomplex(x)], 'uint64');
if iscomplex(x)
    parts = [real(x(:)).'; imag(x(:)).'];
    fwrite(f, typecast(parts(:), 'uint64'), 'uint64');
else
    fwrite(f, typecast(x(:), 'uint64'), 'uint64');
end
fclose(f);
end
