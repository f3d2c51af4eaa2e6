function text = hosting_capacity_summary(r)
%HOSTING_CAPACITY_SUMMARY  The summary of a hosting-capacity study result
%   (HOSTING_CAPACITY_STUDY, whole or merged from slices) as text: cases,
%   how many settled, how often the voltage leaves 0.95-1.05 per unit, the
%   share of cases over 1.05 per unit by solar rating, and the hosting
%   capacity: the largest rating below which no 250 kW band has 1 % or
%   more of its cases over 1.05 per unit. The shares and the highest
%   voltage are over the settled cases: an unsettled case's figures are no
%   finding.
rating = r.reduced(1, :);
settled = r.settled;
over = r.maxVoltage(settled) > 1.05;
[bandOver, edges] = share_over_by_rating(r);
capacity = edges(find([bandOver >= 0.01, true], 1));
maxVoltage = r.maxVoltage;
maxVoltage(~settled) = -Inf;
[worst, worstCase] = max(maxVoltage);
lines = {sprintf('Hosting capacity study: cases %d..%d, %d did not settle.', r.cases(1), r.cases(2), ...
                 sum(~settled))
         sprintf('Over 1.05 pu: %.2f %% of settled cases; under 0.95 pu: %.2f %%.', 100 * mean(over), ...
                 100 * mean(r.minVoltage(settled) < 0.95))
         sprintf('Highest voltage %.4f pu at node %d, case %d: %.0f kW of solar at node %d.', worst, ...
                 r.maxVoltageNode(worstCase), r.cases(1) + worstCase - 1, rating(worstCase), ...
                 r.reduced(2, worstCase))
         'Solar rating (kW)   cases over 1.05 pu'};
for b = 1:numel(bandOver)
    lines{end + 1, 1} = sprintf('  %4.0f - %4.0f       %6.2f %%', edges(b), edges(b + 1), 100 * bandOver(b)); %#ok<AGROW>
end
lines{end + 1, 1} = sprintf('Hosting capacity: %.0f kW (no band below it has 1 %% of its cases over 1.05 pu).', ...
                            capacity);
text = sprintf('%s\n', lines{:});
end
