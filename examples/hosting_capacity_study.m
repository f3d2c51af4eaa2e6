function r = hosting_capacity_study(n, varargin)
%HOSTING_CAPACITY_STUDY  How much solar the sample feeder takes: a Monte
%   Carlo study of its hosting capacity.
%   HOSTING_CAPACITY_STUDY(N), asked for no output, runs cases 1..N
%   (default a million), prints the summary (FEEDERSWEEP_SUMMARY) and the
%   hosting capacity with the share of cases over 1.05 per unit by solar
%   rating (HOSTING_CAPACITY_SUMMARY), and writes a PNG picture: that
%   share by solar rating, and by the plant's node. The picture is
%   build/hosting_capacity_study.png in the source tree, or the file that
%   the option 'Picture' names. Builds the module first when feedersweep is
%   not on the path. In Octave or MATLAB, from the source tree:
%     addpath('examples'); hosting_capacity_study(1e6)
%   r = HOSTING_CAPACITY_STUDY(N, Name, Value, ...) returns the study's
%   result and writes a picture only when 'Picture' names a file; the
%   other options ('Slice', 'Threads', 'Progress', 'Output', ...) go to
%   FEEDERSWEEP_STUDY. Every process that runs a slice calls this, so all
%   slices are of one study; examples/slurm/ runs it as a Slurm job array.
%
%   Case c is hour mod(c - 1, 8760) + 1 of the sample year
%   (sample_feeder.m), the year repeated, with one solar plant of 0 to 5 MW
%   at a node drawn from 1 to 34 (both drawn for the case by
%   FEEDERSWEEP_CASES, seed 1), giving its rating times the sun's height in
%   that hour (clear sky) at unity power factor. The cases are made chunk
%   by chunk, so the million never exist at once. The substation holds the
%   source at 1.03 per unit, voltages are per unit of the feeder's
%   12.66 kV, and r.reduced holds each case's solar rating (kW, row 1) and
%   the plant's node number (1 to 34, row 2).

if nargin < 1 || isempty(n)
    n = 1e6;
end
[pictureFile, studyOptions] = picture_option(varargin);
shown = nargout == 0;
if shown
    add_feedersweep_path();
    if isempty(pictureFile)
        pictureFile = fullfile(fileparts(fileparts(mfilename('fullpath'))), 'build', 'hosting_capacity_study.png');
    end
end

feeder = sample_feeder();
sun = max(0, sin(pi * ((0:23) - 6) / 12));   % output per unit of rating, hours 0..23
solar = struct('Kind', 'generation', 'Size', [0 5e6], 'Nodes', 1:34, 'Profile', sun);
% The plan, not the loads handle: the study engine makes each chunk's loads
% itself, on the study's threads.
[~, drawnOf, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, ...
                                       'Add', solar, 'Seed', 1);
plant = @(S, V, I, passes, change, first) rating_and_node(drawnOf(first, size(S, 2)));
result = feedersweep_study(feeder.Z, plan, 1.03 * feeder.sourceVoltage * ones(35, 1), n, ...
                           'BaseVoltage', feeder.sourceVoltage, 'Reduce', plant, studyOptions{:});

if shown
    feedersweep_summary(result);
    fprintf('\n%s', hosting_capacity_summary(result));
end
if ~isempty(pictureFile)
    draw_picture(result, pictureFile);
end
if ~shown
    r = result;
end
end

function rows = rating_and_node(solar)
rows = [solar.size / 1e3; solar.node];
end

function [pictureFile, studyOptions] = picture_option(options)
% The 'Picture' file name (names in any case, as the study's), taken out
% of the options that go on to the study.
pictureFile = '';
isPicture = false(size(options));
for k = 1:2:numel(options) - 1
    if strcmpi(options{k}, 'Picture')
        pictureFile = options{k + 1};
        isPicture([k k + 1]) = true;
    end
end
studyOptions = options(~isPicture);
end

function draw_picture(r, pictureFile)
% The share of the settled cases over 1.05 per unit by solar rating and by
% the plant's node number, 1 to 34 (row 2 of r.reduced).
[share, edges] = share_over_by_rating(r);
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
end
