%FEEDER_DAY  The sample feeder over a day and over a year, and a picture.
%   Solves the 12.66 kV sample feeder (sample_feeder.m) for the 24 hourly
%   load levels of a day in one call and for the 8760 hours of a year in
%   another, prints a table of the day (passes, whether the hour settled,
%   lowest voltage of the load nodes and its node, losses, source power) with
%   one more row for
%   an hour the feeder cannot carry, prints the year's time, and writes a
%   PNG picture: the voltage along the feeder in the lightest and the
%   heaviest hour, and the lowest voltage over the day.
%
%   Set pictureFile before running it to choose the picture's file; the
%   default is build/feeder_day.png in the source tree. Builds the module
%   first when feedersweep is not on the path: in Octave with the CMake
%   preset linux, in MATLAB with build_feedersweep.

root = fileparts(fileparts(mfilename('fullpath')));
addpath(fullfile(root, 'examples'));
if ~exist('pictureFile', 'var') || isempty(pictureFile)
    pictureFile = fullfile(root, 'build', 'feeder_day.png');
end

% --- The module -----------------------------------------------------------
add_feedersweep_path();

% --- A day and an overloaded hour -------------------------------------------
feeder = sample_feeder();
Vs = feeder.sourceVoltage;
loads = feeder.peakLoad * feeder.dayLevel;            % VA, 35 x 24
V0 = complex(Vs * ones(35, 1));                        % flat start, one column for every hour
[S, V, I, passes, change] = feedersweep(feeder.Z, [], loads, V0, 24);

overloadLevel = 12;                                    % far beyond what it carries
[So, Vo, ~, passesO, changeO] = feedersweep(feeder.Z, [], feeder.peakLoad * overloadLevel, V0, 1);

% A case has settled when its last pass changed no voltage by more than the
% rounding of its values; this also flags NaN results.
settledText = {'NO', 'yes'};
fprintf('\nSample feeder, 12.66 kV, peak load %.0f kVA, flat start.\n', sum(abs(feeder.peakLoad)) / 1e3);
fprintf(' time   load  passes  settled  lowest V (pu)  at node  losses (kW)  source P (kW)  source Q (kvar)\n');
rows = [num2cell(0:23); num2cell(feeder.dayLevel); num2cell(passes); num2cell(change); ...
        num2cell(S(1, :)); num2cell(sum(loads, 1)); num2cell(V, 1)];
rows(:, end + 1) = {'x12', overloadLevel, passesO, changeO, So(1), sum(feeder.peakLoad) * overloadLevel, Vo};
for r = 1:size(rows, 2)
    [startsAt, level, casePasses, caseChange, source, totalLoad, voltage] = rows{:, r};
    % Over the load nodes 1-34, as the study functions: row k+1 of V is
    % node k, so the place in rows 2:35 is the node number.
    [lowest, node] = min(abs(voltage(2:35)) / Vs);
    if ischar(startsAt)
        timeText = startsAt;
    else
        timeText = sprintf('%02d:00', startsAt);
    end
    fprintf('%5s  %4.0f%%  %6d  %7s  %13.4f  %7d  %11.1f  %13.1f  %15.1f\n', timeText, 100 * level, casePasses, ...
            settledText{1 + (caseChange < 1e-6)}, lowest, node, real(source - totalLoad) / 1e3, ...
            real(source) / 1e3, imag(source) / 1e3);
end
notSettled = find(~(change < 1e-6));
fprintf('Hours of the day that did not settle: %d. Row x12: %g times the peak, last change %.3g V.\n', ...
        numel(notSettled), overloadLevel, changeO);

% --- A year in one call -----------------------------------------------------
yearLoads = feeder.peakLoad * feeder.yearLevel;
started = tic;
[Sy, Vy, ~, passesY, changeY] = feedersweep(feeder.Z, [], yearLoads, V0, 8760);
seconds = toc(started);
% Hour k of the year is column k, 1 to 8760; over the load nodes, as above.
loadNodesY = Vy(2:35, :);
[lowestY, at] = min(abs(loadNodesY(:)) / Vs);
[node, hour] = ind2sub(size(loadNodesY), at);
lossesY = real(Sy(1, :) - sum(yearLoads, 1));          % W, each hour
fprintf(['\nYear: 8760 hours in one call, %.3f s (%.1f us per hour, %.1f passes on average); ', ...
         '%d hours did not settle.\n'], seconds, 1e6 * seconds / 8760, mean(passesY), sum(~(changeY < 1e-6)));
fprintf(['Lowest voltage %.4f pu at node %d in hour %d of the year (day %d, %02d:00); losses %.1f MWh ', ...
         'of %.1f MWh drawn.\n'], lowestY, node, hour, floor((hour - 1) / 24) + 1, mod(hour - 1, 24), sum(lossesY) / 1e6, ...
        sum(real(Sy(1, :))) / 1e6);

% --- The picture ------------------------------------------------------------
[~, light] = min(feeder.dayLevel);
[~, heavy] = max(feeder.dayLevel);
figureHandle = picture_figure(11, 4.2);
subplot(1, 2, 1);
plot(0:34, abs(V(:, light)) / Vs, 'o', 0:34, abs(V(:, heavy)) / Vs, 's', 'linewidth', 1.5);
grid on;
xlim([-1 35]);
ylim([floor(20 * min(abs(V(:)) / Vs)) / 20, 1.02]);   % room for the legend
xlabel('node');
ylabel('voltage (pu)');
title('Voltage along the feeder');
legend(sprintf('lightest hour, %02d:00 (%.0f%% of peak)', light - 1, 100 * feeder.dayLevel(light)), ...
       sprintf('heaviest hour, %02d:00 (%.0f%% of peak)', heavy - 1, 100 * feeder.dayLevel(heavy)), ...
       'location', 'northeast');
subplot(1, 2, 2);
plot(0:23, min(abs(V)) / Vs, 'o-', 'linewidth', 1.5);
grid on;
xlim([0 23]);
xlabel('time of day (h)');
ylabel('lowest voltage (pu)');
title('Lowest voltage over the day');
save_picture(figureHandle, pictureFile);
