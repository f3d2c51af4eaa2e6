function [Z, loads, V0, feeder] = sample_inputs(levels)
%SAMPLE_INPUTS  Inputs of feedersweep for the fixture feeder at the given
%   load levels (fractions of its peak), one case per level, each started
%   flat at the source voltage.
feeder = fixture_feeder();
Z = feeder.Z;
loads = feeder.peakLoad * levels(:).';
V0 = complex(feeder.sourceVoltage * ones(35, numel(levels)));
end
