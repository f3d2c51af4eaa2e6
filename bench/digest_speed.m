% The time a plan's digest takes, which every study of a plan makes again
% (it reads the plan anew): the engine's (plan_digest's request) against the
% m-code's that the study functions ran before it (tests/octave's
% number_digest over plan_digest's values), in turns, each round once each,
% for a plan of no profile, of a year's profile row and of a year's profile
% per node, with two kinds of unit. Prints per plan the lowest milliseconds
% of each and their ratio, having checked that both give one text.
%   octave-cli bench/digest_speed.m MODULE_DIR [ROUNDS]
arguments = argv();
addpath(arguments{1});
root = fullfile(fileparts(mfilename('fullpath')), '..');
addpath(fullfile(root, 'examples'));
addpath(fullfile(root, 'tests', 'octave'));
rounds = 20;
if numel(arguments) > 1
    rounds = str2double(arguments{2});
end
feeder = sample_feeder();
solar = struct('Kind', 'generation', 'Size', [0 5e6], 'Units', [1 3], 'Profile', max(0, sin(pi * ((0:23) - 6) / 12)));
heat = struct('Kind', 'load', 'Size', @(u) 1e4 * (1 + u));
year = feeder.yearLevel;
plans = {'no profile', {}
         'a year''s profile row', {'Profile', year}
         'a year''s profile per node', {'Profile', repmat(year, 35, 1)}};
for p = 1:size(plans, 1)
    [~, ~, plan] = feedersweep_cases(feeder.peakLoad, plans{p, 2}{:}, 'Add', {solar, heat}, 'Seed', 1);
    texts = struct('profile', [], 'kinds', struct('size', {[], double(regexprep(func2str(heat.Size), '\s', ''))}, ...
                                                  'profile', {[], []}));
    engine = @() char(feedersweep_engine(struct('what', 'digest', 'texts', texts), plan));
    values = {plan.format, plan.base, plan.Profile, plan.Cycle, plan.Spread, plan.Seed, numel(plan.Add)};
    for kind = 1:numel(plan.Add)
        add = plan.Add(kind);
        values = [values, {add.sign, add.Size, add.Nodes, add.PowerFactor, add.Units, add.Profile}]; %#ok<AGROW>
    end
    mcode = @() number_digest(values);
    if ~strcmp(engine(), mcode()) || ~strcmp(engine(), plan.digest)
        error('digest_speed: the engine''s digest %s is not the m-code''s %s', engine(), mcode());
    end
    best = [Inf Inf];
    ways = {engine, mcode};
    for r = 1:rounds
        for w = 1:2
            started = tic;
            ways{w}();
            best(w) = min(best(w), toc(started));
        end
    end
    fprintf('%-28s engine %8.3f ms  m-code %8.3f ms  m-code / engine %6.1f\n', plans{p, 1}, 1e3 * best(1), ...
            1e3 * best(2), best(2) / best(1));
end
