%STUDY_YEAR  The sample feeder's year as a study: summary and a picture.
%   Solves the 8760 hours of the sample year (sample_feeder.m), each node's
%   load in each hour varied by a factor of 0.9 to 1.1 drawn by
%   FEEDERSWEEP_CASES, with FEEDERSWEEP_STUDY, which makes the hours chunk
%   by chunk and keeps per hour the figures printed here:
%   hours not settled, the lowest voltage and when and where it occurs,
%   hours below 0.95 per unit, energy drawn and lost, and the current at
%   the feeder head (a Reduce handle). Writes a PNG picture: the lowest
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
loadsOf = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Spread', [0.9 1.1], 'Seed', 1);
r = feedersweep_study(feeder.Z, loadsOf, Vs * ones(35, 1), 8760, 'Reduce', headCurrent);

% --- Summary ----------------------------------------------------------------
when = @(hour) sprintf('day %d, %02d:00', floor((hour - 1) / 24) + 1, mod(hour - 1, 24));
[lowest, worstHour] = min(r.minVoltage);
[peakCurrent, peakHour] = max(r.reduced);
drawn = sum(real(r.sourcePower)) / 1e6;                         % MWh
lost = sum(real(r.losses)) / 1e6;
fprintf('\nSample feeder, a year of hours: %d cases in %.2f s, %d did not settle.\n', diff(r.cases) + 1, ...
        r.elapsed, sum(~r.settled));
fprintf('Lowest voltage %.4f pu at node %d on %s; %d hours below 0.95 pu.\n', lowest, ...
        r.minVoltageNode(worstHour) - 1, when(worstHour), sum(r.minVoltage < 0.95));
fprintf('Energy drawn %.1f MWh, lost %.1f MWh (%.2f %%).\n', drawn, lost, 100 * lost / drawn);
fprintf('Feeder head current up to %.0f A, on %s.\n', peakCurrent, when(peakHour));
fprintf('Nodes below 0.95 pu in some hour: %d of 34.\n', sum(r.nodeMinVoltage(2:35) < 0.95));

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
