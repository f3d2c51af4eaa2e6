function write_refusal(file, inputs)
%WRITE_REFUSAL  Appends to FILE the identifier and message with which
%   feedersweep refuses INPUTS (a cell; three outputs requested), a line
%   each, or 'not refused' twice.
text = {'not refused', 'not refused'};
try
    outputs = cell(1, 3);
    [outputs{:}] = feedersweep(inputs{:});
catch failure
    text = {failure.identifier, failure.message};
end
f = fopen(file, 'a');
fprintf(f, '%s\n%s\n', text{:});
fclose(f);
end
