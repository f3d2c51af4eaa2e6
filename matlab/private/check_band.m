function check_band(band, identifier)
%CHECK_BAND  Refuses a voltage band [low high] that is not in per unit,
%   with IDENTIFIER (the study's or the summary's feedersweep:...:Band):
%   both ends within 0.5 to 1.5 pu, the low end also 0 for no lower limit.
%   A band in volts or in percent lies far outside, and every count
%   against it would be quietly wrong.
lowest = 0.5;   % pu: below it no feeder operates, nor any grid code's limit
highest = 1.5;  % pu: above it no feeder operates either
if (band(1) == 0 || band(1) >= lowest) && band(2) >= lowest && band(2) <= highest
    return
end
error(identifier, ['Option ''Band'' [%g %g] is not a voltage band in per unit, e.g. [0.95 1.05]: both ends ', ...
      'lie within %g to %g pu (a low end of 0 sets no lower limit).'], band(1), band(2), lowest, highest);
end
