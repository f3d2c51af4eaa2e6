function [figures, extremes] = chunk_figures(S, V, loads, change, baseVoltage)
%CHUNK_FIGURES  The figures FEEDERSWEEP_STUDY keeps of one chunk of cases,
%   from that chunk's FEEDERSWEEP outputs S and V, its loads and change.
%   baseVoltage is the per-unit base (V line to line), or [] for each
%   case's source voltage magnitude. FIGURES holds one column per case, in
%   the study's field names and order: settled, minVoltage, minVoltageNode,
%   maxVoltage, maxVoltageNode, sourcePower, losses. EXTREMES holds
%   nodeMinVoltage and nodeMaxVoltage, 35 x 1: each node's lowest and
%   highest per-unit voltage over the chunk's settled cases (NaN where none
%   settled). The study meets this chunk by chunk; the tests check it
%   directly, so that figures computed elsewhere can be held to it.

% V: a settled case's last change is near the rounding of its voltages,
% far below this at distribution voltages; one that did not settle moves
% by volts (see feedersweep's help).
settledBelow = 1e-6;

if isempty(baseVoltage)
    perUnit = abs(V) ./ abs(V(1, :));
else
    perUnit = abs(V) / baseVoltage;
end
% min and max skip NaN: a case holding one gets NaN figures instead of
% figures over its other nodes. A sum of magnitudes is NaN only then.
holdsNaN = isnan(sum(perUnit, 1));
sourcePerUnit = perUnit(1, :);
perUnit(1, :) = NaN;
[lowest, lowestRow] = min(perUnit, [], 1);
[highest, highestRow] = max(perUnit, [], 1);
lowestNode = lowestRow - 1;
highestNode = highestRow - 1;
if any(holdsNaN)
    lowest(holdsNaN) = NaN;
    highest(holdsNaN) = NaN;
    lowestNode(holdsNaN) = NaN;
    highestNode(holdsNaN) = NaN;
end
settled = change < settledBelow;
figures.settled = settled;
figures.minVoltage = lowest;
figures.minVoltageNode = lowestNode;
figures.maxVoltage = highest;
figures.maxVoltageNode = highestNode;
figures.sourcePower = S(1, :);
% Node by node, so a case's total is the same sum whatever chunk it is in:
% a running sum adds in row order by its definition, where sum may add in
% any order; it is also one pass over contiguous columns, where adding row
% after row strides across the whole chunk 34 times.
runningLoad = cumsum(loads, 1);
figures.losses = S(1, :) - runningLoad(35, :);

% Only settled cases count over the study; a NaN column is skipped.
counted = settled & ~holdsNaN;
if ~all(counted)
    perUnit(:, ~counted) = NaN;
    sourcePerUnit(~counted) = NaN;
end
extremes.nodeMinVoltage = min(perUnit, [], 2);
extremes.nodeMaxVoltage = max(perUnit, [], 2);
extremes.nodeMinVoltage(1) = min(sourcePerUnit);
extremes.nodeMaxVoltage(1) = max(sourcePerUnit);
end
