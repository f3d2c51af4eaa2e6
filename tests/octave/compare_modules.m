function compare_modules(firstFolder, secondFolder)
%COMPARE_MODULES  Raises an error unless the feedersweep modules in the two
%   folders give identical outputs, bit for bit and of the same class, size
%   and complexity, for the sample year (complex inputs), an overloaded case
%   and a case with a zero start voltage, for real loads with one start for
%   every case on all threads, and for no cases; and unless they refuse each
%   of bad_calls() with the same identifier and message, and their study
%   engines each of engine_refusals(), with the engine's name before it.
suiteFolder = fileparts(mfilename('fullpath'));
savedPath = path();
restorePath = onCleanup(@() path(savedPath));
addpath(suiteFolder);
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs([feeder.yearLevel 12 0.8]);
V0(8, end) = 0;
calls = {{Z, [], loads, V0, size(loads, 2)}, {real(Z), [], real(loads), V0(:, 1), size(loads, 2), 0}, ...
         {Z, [], [], V0(:, 1), 0}};
refusals = bad_calls();
engineRefusals = engine_refusals(Z, V0(:, 1));
results = cell(1, 2);
messages = cell(1, 2);
engineMessages = cell(1, 2);
folders = {firstFolder, secondFolder};
for m = 1:2
    addpath(folders{m});
    results{m} = cellfun(@(inputs) call_feedersweep(5, inputs), calls, 'UniformOutput', false);
    messages{m} = cellfun(@(inputs, count) refusal_of(count, inputs), refusals(:, 3), refusals(:, 2), ...
                          'UniformOutput', false);
    engineMessages{m} = cellfun(@engine_refusal_of, engineRefusals(:, 2), 'UniformOutput', false);
    fprintf('%s: %d cases\n', which('feedersweep'), size(results{m}{1}{1}, 2));
    rmpath(folders{m});
    clear('feedersweep', 'feedersweep_engine');
end
names = {'S', 'V', 'I', 'passes', 'change'};
for c = 1:numel(calls)
    for k = 1:5
        first = results{1}{c}{k};
        second = results{2}{c}{k};
        % Bit patterns, so that even the sign of a zero and NaN payloads count.
        same = strcmp(class(first), class(second)) && isequal(size(first), size(second)) && ...
               iscomplex(first) == iscomplex(second) && ...
               isequal(typecast(real(first(:)), 'uint64'), typecast(real(second(:)), 'uint64')) && ...
               isequal(typecast(imag(first(:)), 'uint64'), typecast(imag(second(:)), 'uint64'));
        if ~same
            error('compare_modules:differ', 'The modules differ in output %s of call %d.', names{k}, c);
        end
    end
end
for r = 1:size(refusals, 1)
    if ~isequal(messages{1}{r}, messages{2}{r})
        error('compare_modules:differ', 'The modules refuse "%s" differently:\n  %s %s\n  %s %s', refusals{r, 1}, ...
              messages{1}{r}{:}, messages{2}{r}{:});
    end
end
for r = 1:size(engineRefusals, 1)
    [what, ~, identifier] = engineRefusals{r, :};
    first = engineMessages{1}{r};
    if ~isequal(first, engineMessages{2}{r}) || ~strcmp(first{1}, identifier) ...
       || ~strncmp(first{2}, 'feedersweep_engine: ', 20)
        error('compare_modules:differ', ['The engines refuse "%s" differently, or not with %s and their ' ...
              'name:\n  %s %s\n  %s %s'], what, identifier, first{:}, engineMessages{2}{r}{:});
    end
end
fprintf('the modules agree bit for bit, and in %d refusals; the engines in %d\n', size(refusals, 1), ...
        size(engineRefusals, 1));
end

function refusals = engine_refusals(Z, V0)
% Requests of the study engine no study function makes (study/protocol.h),
% each with the identifier both engines must give it: a chunk of two cases
% of array loads with its request, loads or start changed, a plan's loads
% past the plan's last case, a plan's field of the wrong form, a plan's
% digest without the texts of its handle, and the engine's old positional
% request.
loads = repmat([0; 1e5 * ones(34, 1)], 1, 2);
request = struct('what', 'chunk', 'first', 1, 'count', 2, 'threads', 1, 'baseVoltage', 0, 'band', [0.95 1.05], ...
                 'keep', '', 'Z', Z, 'loads', loads, 'V0', V0);
chunk = @(varargin) {setfield(request, varargin{:}), []};
% A plan as feedersweep_cases makes it, of no kinds of units.
noKinds = repmat(struct('Kind', [], 'Size', [], 'Nodes', [], 'PowerFactor', 1, 'Units', 1, 'Profile', [], ...
                        'sign', []), 1, 0);
plan = struct('Profile', [], 'Cycle', false, 'Spread', [], 'Add', noKinds, 'Seed', 0, 'base', loads(:, 1), ...
              'handles', false, 'format', 'feedersweep_cases plan 1', 'digest', '');
planLoads = @(first, plan) {struct('what', 'loads', 'first', first, 'count', 2, 'threads', 1), plan};
% A digest of the plan with a profile handle, the texts given.
byHandle = setfield(plan, 'Profile', @(c) 1 + 0 * c);
digestOf = @(texts, plan) {struct('what', 'digest', 'texts', texts), plan};
texts = @(profile) struct('profile', profile, 'kinds', struct('size', {}, 'profile', {}));
input = 'feedersweep:engine:input';
refusals = {
    % what                           inputs                                                  identifier
    'a band of three dimensions',    chunk('band', reshape([0.95 1.05], 1, 1, 2)),           input
    'loads of three dimensions',     chunk('loads', reshape(loads, 35, 1, 2)),               input
    'a start of three dimensions',   chunk('V0', reshape([V0 V0], 35, 1, 2)),                input
    'single loads',                  chunk('loads', single(loads)),                          input
    'threads -1',                    chunk('threads', -1),                                   input
    'threads 1.5',                   chunk('threads', 1.5),                                  input
    'cases to 2^53 + 1',             chunk('first', 2^53),                                   input
    'what as a number',              chunk('what', 4),                                       input
    'what as a cell',                chunk('what', {'chunk'}),                               input
    'keep of a letter not kept',     chunk('keep', 'SX'),                                    input
    'a request of two elements',     {[request request], []},                                input
    'a plan''s loads to 2^42 + 1',   planLoads(2^42, plan),                                  input
    'a plan of a fractional Seed',   planLoads(1, setfield(plan, 'Seed', 0.5)),              input
    'a plan without its base',       planLoads(1, rmfield(plan, 'base')),                    input
    'a digest without its handle''s text', digestOf(texts([]), byHandle),                     input
    'a handle''s text of a fraction', digestOf(texts([64 40.5]), byHandle),                   input
    'a handle''s text as char',       digestOf(texts('@(c)1+0*c'), byHandle),                 input
    'a digest without the texts',    {struct('what', 'digest'), byHandle},                   input
    'a digest of a plan without its format', digestOf(texts([]), rmfield(plan, 'format')),   input
    'the old positional request',    {[4, 1, 2, 1, 0, 0, 0.95, 1.05, 0], zeros(1, 7), [], [], [], Z, loads, V0}, input
    'no inputs',                     {},                                                     input
    };
end

function text = engine_refusal_of(inputs)
% The identifier and message of a refused request of the engine, as a cell.
text = {'', 'not refused'};
try
    feedersweep_engine(inputs{:});
catch failure
    text = {failure.identifier, failure.message};
end
end

function text = refusal_of(outputCount, inputs)
% The identifier and message of a refused call, as a cell.
text = {'', 'not refused'};
try
    call_feedersweep(outputCount, inputs);
catch failure
    text = {failure.identifier, failure.message};
end
end
