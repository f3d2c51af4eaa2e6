function [share, edges] = share_over_by_rating(r)
%SHARE_OVER_BY_RATING  The share of a hosting-capacity study's settled cases
%   over 1.05 per unit in each 250 kW band of solar rating (EDGES in kW).
edges = 0:250:5000;
counted = r.settled & ~isnan(r.maxVoltage);
band = min(floor(r.reduced(1, counted) / 250) + 1, numel(edges) - 1);
share = accumarray(band(:), double(r.maxVoltage(counted).' > 1.05), [numel(edges) - 1, 1], @mean).';
end
