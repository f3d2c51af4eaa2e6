function outputs = call_feedersweep(outputCount, inputs)
%CALL_FEEDERSWEEP  Calls feedersweep with the inputs in the cell INPUTS,
%   requesting OUTPUTCOUNT outputs, and returns them in a cell (for no
%   outputs, the ans that the call sets).
if outputCount == 0
    feedersweep(inputs{:});
    outputs = {ans}; %#ok<NOANS>
else
    outputs = cell(1, outputCount);
    [outputs{:}] = feedersweep(inputs{:});
end
end
