%STUDY_HOSTING_CAPACITY  How much solar the sample feeder takes: a Monte
%   Carlo study of a million cases, summary and a picture.
%   Each case is an hour of the sample year, the year repeated, and one
%   solar plant of 0 to 5 MW at a drawn node; the substation holds 1.03 per
%   unit. The study (hosting_capacity_study.m) makes the cases chunk by
%   chunk with FEEDERSWEEP_CASES, so the million never exist at once.
%   Prints the summary (FEEDERSWEEP_SUMMARY) and the hosting capacity;
%   writes a PNG picture: the share of cases over 1.05 per unit by solar
%   rating, and by the plant's node.
%
%   Set caseCount (default 1e6) and pictureFile (default
%   build/study_hosting_capacity.png in the source tree) before running it
%   to change them. Builds the module first when feedersweep is not on the
%   path. examples/slurm/ runs the same study as a Slurm job array.

root = fileparts(fileparts(mfilename('fullpath')));
addpath(fullfile(root, 'examples'));
if ~exist('caseCount', 'var') || isempty(caseCount)
    caseCount = 1e6;
end
if ~exist('pictureFile', 'var') || isempty(pictureFile)
    pictureFile = fullfile(root, 'build', 'study_hosting_capacity.png');
end
add_feedersweep_path();

r = hosting_capacity_study(caseCount);
feedersweep_summary(r);
[share, edges] = share_over_by_rating(r);
fprintf('Hosting capacity: %.0f kW (no 250 kW band of solar rating below it has 1 %% of its cases over 1.05 pu).\n', ...
        edges(find([share >= 0.01, true], 1)));
% By the plant's node number, 1 to 34 (row 2 of r.reduced), over the
% settled cases, as the shares by rating.
over = double(r.maxVoltage > 1.05);
counted = r.settled & ~isnan(r.maxVoltage);
nodeShare = accumarray(r.reduced(2, counted).', over(counted).', [34 1], @mean);
large = counted & r.reduced(1, :) >= 3000;
nodeShareLarge = accumarray(r.reduced(2, large).', over(large).', [34 1], @mean);
figureHandle = picture_figure(11, 4.2);
subplot(1, 2, 1);
bar((edges(1:end - 1) + 125) / 1e3, 100 * share, 1);
grid on;
xlim([0 5]);
xlabel('solar rating (MW)');
ylabel('cases over 1.05 pu (%)');
title('Overvoltage by solar rating');
subplot(1, 2, 2);
plot(1:34, 100 * nodeShare, 'o-', 1:34, 100 * nodeShareLarge, 's-', 'linewidth', 1.5);
grid on;
xlim([0 35]);
xlabel('node of the solar plant');
ylabel('cases over 1.05 pu (%)');
title('Overvoltage by the plant''s node');
legend('any rating', '3 MW or more', 'location', 'northwest');
save_picture(figureHandle, pictureFile);
