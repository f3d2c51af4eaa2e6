%STUDY_YEAR  The sample feeder's year as a study: summary and a picture.
%   Solves the 8760 hours of the sample year (sample_feeder.m), each node's
%   load in each hour varied by a factor of 0.9 to 1.1 drawn by
%   FEEDERSWEEP_CASES, with FEEDERSWEEP_STUDY, which makes the hours chunk
%   by chunk and keeps per hour the figures that FEEDERSWEEP_SUMMARY prints
%   (hours below and above 0.95-1.05 per unit, the worst hour and node,
%   percentiles, losses and energy, hours not settled), and the current at
%   the feeder head (a Reduce handle). Hour k of the year is case k. Writes
%   a PNG picture: the lowest
%   voltage on the feeder in each day's heaviest and lightest hour, and
%   each node's range over the year.
%
%   Set pictureFile before running it to choose the picture's file; the
%   default is build/study_year.png in the source tree. Builds the module
%   first when feedersweep is not on the path.

root = fileparts(fileparts(mfilename('fullpath')));
addpath(fullfile(root, 'examples'));
if ~exist('pictureFile', 'var') || isempty(pictureFile)
    pictureFile = fullfile(root, 'build', 'study_year.png');
end
add_feedersweep_path();

feeder = sample_feeder();
Vs = feeder.sourceVoltage;
headCurrent = @(S, V, I, passes, change, first) abs(I(1, :));   % A, branch 0
% The plan, which the study makes into loads itself and checks whole when
% slices of it are merged.
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Spread', [0.9 1.1], 'Seed', 1);
r = feedersweep_study(feeder.Z, plan, Vs * ones(35, 1), 8760, 'Reduce', headCurrent);

% --- Summary ----------------------------------------------------------------
% Case k is hour k of the year, 1 to 8760; nodes keep the feeder's numbers.
fprintf('\nSample feeder, a year of hours:\n');
feedersweep_summary(r, 'HoursPerCase', 1, 'Start', [2027 1 1]);   % hour 1 begins at midnight
[peakCurrent, peakHour] = max(r.reduced);
fprintf('Feeder head current up to %.0f A, in hour %d (day %d, %02d:00).\n', peakCurrent, peakHour, ...
        floor((peakHour - 1) / 24) + 1, mod(peakHour - 1, 24));

% --- Picture ----------------------------------------------------------------
daily = @(values) reshape(values, 24, 365);
figureHandle = picture_figure(11, 4.2);
subplot(1, 2, 1);
plot(1:365, min(daily(r.minVoltage)), '.-', 1:365, max(daily(r.minVoltage)), '.-', [1 365], [0.95 0.95], 'k--');
grid on;
xlim([1 365]);
ylim([0.86 1.01]);
xlabel('day of the year');
ylabel('lowest voltage on the feeder (pu)');
title('Lowest voltage in the heaviest and lightest hour of each day');
legend('heaviest hour', 'lightest hour', '0.95 pu', 'location', 'south', 'orientation', 'horizontal');
subplot(1, 2, 2);
plot(0:34, r.nodeMinVoltage, 'v', 0:34, r.nodeMaxVoltage, '^', 'linewidth', 1.5);
grid on;
xlim([-1 35]);
ylim([0.86 1.01]);
xlabel('node');
ylabel('voltage (pu)');
title('Range of each node''s voltage over the year');
legend('lowest', 'highest', 'location', 'south', 'orientation', 'horizontal');
save_picture(figureHandle, pictureFile);
