function r = feedersweep_study(Z, loads, V0, n, varargin)
%FEEDERSWEEP_STUDY  A study of any number of feeder cases, solved in chunks.
%   r = FEEDERSWEEP_STUDY(Z, loads, V0, n) solves cases 1 to n of the
%   feeder with FEEDERSWEEP's sweep, a chunk of cases at a time, and
%   returns per case the figures a study reads (passes, whether it
%   settled, lowest and highest voltage with their nodes, source power,
%   losses) and per node the extremes and band counts over the settled
%   cases. Each chunk is solved and reduced to those figures in compiled
%   code (feedersweep_engine, beside the module) on the study's threads: a
%   case's 35 x 1 outputs are kept only when 'Keep' or 'Reduce' asks for
%   them, so a study of millions of cases holds only its figures and one
%   chunk's inputs.
%   r = FEEDERSWEEP_STUDY(Z, loads, V0, n, Name, Value, ...) sets options.
%
%   Numbering: cases are numbered 1 to n, as MATLAB counts; nodes keep the
%   feeder's numbers 0 to 34, node 0 the source (row k+1 of a 35-row array
%   holds node k). Every field below that names a case or a node holds
%   these numbers.
%
%   Inputs:
%     Z      branch impedances, as for FEEDERSWEEP (ohm per phase, at
%            least 34 elements)
%     loads  35 x n node loads (VA three-phase), or a function handle
%            f(first, count) returning the 35 x count loads of cases
%            first .. first+count-1; it is called once per chunk, so a
%            study never holds all its inputs, and once for each probe
%            case alone (see fingerprint); or a plan, the third output of
%            FEEDERSWEEP_CASES, whose cases the study makes itself on its
%            threads, holding no loads at all (the fastest way: a plan
%            with a handle among its profiles or sizes is made chunk by
%            chunk through its loads handle instead)
%     V0     start voltages (V line to line): 35 x 1 (every case), 35 x n,
%            or a handle f(first, count) returning 35 x count
%     n      number of cases, a whole number from 0 to 2^53 for array or
%            handle loads, from 0 to 2^42 (the last case a plan makes)
%            for a plan
%
%   Options (names in any case):
%     'Threads'      threads of the study's engine; default 0 (one per
%                    hardware thread). The results are the same for any
%                    value
%     'ChunkSize'    cases per chunk: those solved between two looks
%                    at the progress line and at Ctrl-C, and those each
%                    call of a loads, V0 or Reduce handle takes;
%                    default 100000 for a plan the study makes (without
%                    Keep or Reduce), 10000 otherwise. Any size gives the
%                    same results
%     'Slice'        [k K]: only the k-th of K contiguous parts of the
%                    cases (sizes differ by at most one case), for running
%                    a study in K processes; default [1 1]. Join the parts
%                    with FEEDERSWEEP_MERGE
%     'Progress'     true: the cases done, the time elapsed and an
%                    estimate of the time left; at a terminal or in a
%                    desktop one line rewritten at most four times a
%                    second, elsewhere (a batch job's log) plain lines: the
%                    first chunk's, then at most one every 30 seconds, and
%                    the last;
%                    default true only in an interactive session (the
%                    MATLAB desktop, Octave's GUI, or Octave at a terminal
%                    and not running code given by --eval)
%     'BaseVoltage'  base of the per-unit voltages, V line to line, from
%                    1e-3 to 1e9; default each case's source voltage
%                    magnitude, abs(V0(1, case)). A source raised to 1.02
%                    pu of a 12.66 kV feeder is V0 = 1.02 * 12660 with
%                    'BaseVoltage', 12660: voltages then in per unit of
%                    the nominal 12.66 kV (FEEDERSWEEP_SUMMARY names the
%                    base it shows)
%     'Band'         [low high], per unit: the band of the per-node
%                    counts nodeBelowBand and nodeAboveBand; default
%                    [0.95 1.05], FEEDERSWEEP_SUMMARY's; both ends within
%                    0.5 to 1.5 (a low end of 0: no lower limit)
%     'Reduce'       a handle g(S, V, I, passes, change, first) called
%                    with the outputs of each chunk (cases first ..
%                    first+size(S,2)-1), returning one column per case,
%                    of the same rows, class and sparsity (of a struct,
%                    the same fields in the same order) for every chunk;
%                    the columns are joined in case order into r.reduced;
%                    default none (r.reduced is [])
%     'Keep'         a cell of names among 'S', 'V', 'I': those outputs
%                    are kept whole, for studies that fit in memory;
%                    default {}
%     'Ampacity'     34 currents, A per phase (the module's I is per
%                    phase), branch b at position b+1: each case's largest
%                    loading |I|/ampacity and the branches' counts over it;
%                    default none
%     'ReverseFlow'  W, the most active power a case may send back into
%                    the source (0: none at all); with
%                    'ReverseFlowBranches' (branch numbers 0 to 33) counted
%                    through those branches toward the source too; default
%                    none
%     'VoltageChange' pu, the most a plan's added units may move any
%                    node's voltage when they trip: each case is solved
%                    again without them (a plan only; refused with loads
%                    given as an array or a handle); default none
%     'Damping'      for a plan whose units follow control curves
%                    (FEEDERSWEEP_CASES' VoltVar, VoltWatt,
%                    PowerFactorByPower): the share of the way to its
%                    curves' targets each unit's outputs move after each
%                    solve, a number above 0 and at most 1, or 'auto'
%                    (default): 1 / (1 + gain), the gain the case's units'
%                    |dq/dv| x apparent power x |Z| of the path to the
%                    source / BaseVoltage^2 summed; halved for a case whose
%                    largest step turns back without shrinking
%     'Tolerance'    a case's control has ended when every unit's outputs
%                    are within this share of its apparent power of their
%                    targets and the sweep has settled; default 1e-6
%     'MaxSolves'    the most solves a case's control takes; default 100.
%                    A controlled study needs 'BaseVoltage' (the curves'
%                    voltages are per unit of it) and a plan without
%                    handles (feedersweep:study:control otherwise)
%     'Output'       a MAT file name: the result r is saved there (-v6,
%                    uncompressed, written and read at the disk's speed;
%                    readable by MATLAB, Octave and other readers of the
%                    format) when the run has ended well, and only then.
%                    The format holds at most 2^31 bytes: a result larger
%                    (about 26 million cases, fewer with 'Keep') is refused
%                    before any case is solved (outputTooLarge), with a
%                    Reduce once its first chunk tells its size. It is written in a folder of the
%                    run's own beside it (FILE.partial-N), checked whole
%                    and renamed over FILE, so when the run returns FILE
%                    is its whole result; a save that fails (a full disk
%                    too) is an error, and a failed or interrupted run
%                    leaves FILE as it was and nothing beside it. Of runs
%                    saving one FILE at once, the last to rename wins. The
%                    folder must exist (checked before any case is
%                    solved); in MATLAB the name may not hold *, which
%                    movefile and delete take as a wildcard.
%                    FEEDERSWEEP_MERGE reads such files. Default none
%
%   Fields of r (m is the number of cases of this run; per-case fields
%   hold them in case order):
%     cases           [first last], the cases of this run (last is
%                     first-1 for a run of no cases)
%     totalCases      n, the cases of the whole study
%     passes          1 x m, passes each case ran
%     change          1 x m, last change of the case, V (see FEEDERSWEEP)
%     settled         1 x m logical, change < 1e-6: the case settled (a
%                     case whose change is NaN did not)
%     minVoltage      1 x m, lowest voltage of the load nodes 1 to 34, per
%                     unit: min(abs(V(2:35, case)) / base). The source
%                     node is the base, not a finding, and is left out. NaN
%                     when any node voltage of the case is NaN
%     minVoltageNode  1 x m, its node number, 1 to 34 (the first such
%                     node; NaN with minVoltage)
%     maxVoltage      1 x m, highest voltage of the load nodes, per unit
%     maxVoltageNode  1 x m, its node number, 1 to 34
%     sourcePower     1 x m complex, S(1, :), VA drawn from the source
%     losses          1 x m complex, S(1, :) minus the sum of the case's
%                     loads (added in node order), VA: real part W,
%                     imaginary part var
%     nodeMinVoltage  35 x 1, each node's lowest voltage over the settled
%                     cases, per unit, row k+1 for node k (NaN when no
%                     case settled)
%     nodeMaxVoltage  35 x 1, each node's highest
%     band            [low high], the band of the two counts below
%     nodeBelowBand   35 x 1, per node the number of settled cases whose
%                     per-unit voltage there is below band(1), row k+1
%                     for node k
%     nodeAboveBand   35 x 1, the same above band(2)
%     unsettled       case numbers of the cases that did not settle, in
%                     order (those holding NaN among them)
%     withNaN         case numbers of the cases whose voltages hold a NaN
%     reduced         the columns of 'Reduce', joined in case order
%   With a limit asked (each field only where its limit is):
%     ampacity, maxLoading, maxLoadingBranch, branchMaxCurrent,
%     branchOverAmpacity
%                     the ampacity (34 x 1); per case the largest loading
%                     and its branch (0 to 33); per branch the largest
%                     current over the settled cases (A) and how many
%                     were over the ampacity (34 x 1)
%     reverseFlow, reverseFlowCount, reverseFlowBranches,
%     branchReverseCount
%                     the export limit and how many settled cases sent
%                     more back into the source; the branches chosen and
%                     their counts (34 x 1)
%     voltageChange, maxVoltageChange, nodeChangeCount
%                     the change limit; per case the largest change of a
%                     node's voltage when the units trip (pu); per node
%                     how many cases moved it beyond the limit (35 x 1)
%     violations      1 x m uint8, what each case breaks: 1 over the band,
%                     2 under it, 4 an ampacity, 8 the export limit, 16 the
%                     change limit, 32 not settled (alone)
%   And for a plan of units, with a limit or without:
%     installed, installedGeneration
%                     each kind's installed apparent power per case
%                     (kinds x m, VA) and which kinds generate
%     controlSolves, reactivePower, curtailed, uncontrolled
%                     only for a plan whose units follow control curves:
%                     per case the solves its control took, each kind's
%                     reactive power injected (kinds x m, var, positive
%                     supplying; 0 for a kind without a curve) and active
%                     power curtailed (kinds x m, W); the cases whose units
%                     did not come to their targets within MaxSolves. Each
%                     case is solved again and again, warm from its last
%                     voltages, its loads made anew from its base loads and
%                     its units' present outputs each time; a case in
%                     uncontrolled keeps its last solve's figures and
%                     counts in no node figure, band or limit count, and
%                     the study warns of them once
%                     (feedersweep:study:uncontrolled)
%     S               35 x m complex, the whole output S, when 'Keep' names it
%     V               35 x m complex, the whole output V, when 'Keep' names it
%     I               34 x m complex, the whole output I, when 'Keep' names it
%     fingerprint     what decides the study's results, the same in every
%                     slice of one study: format, Z (its 34 elements), n,
%                     BaseVoltage, Band, Reduce (the handle's text without
%                     white space, '' without one; the values it captures
%                     are not seen), plan (a digest of every number of a
%                     FEEDERSWEEP_CASES plan given as loads, '' for other
%                     loads: plans that differ at any case differ here;
%                     with the curves of a controlled plan), the limits
%                     asked and, for a controlled plan, Damping,
%                     Tolerance and MaxSolves,
%                     and the inputs of the probe cases (probeCases: 1, n
%                     and 14 cases spread evenly between; probeLoads and
%                     probeV0, 35 x each, made by every slice whatever its
%                     cases: arrays or handles that differ at a probe case
%                     differ here). FEEDERSWEEP_MERGE refuses slices whose
%                     fingerprints differ
%     elapsed         seconds the run took (of a merged result, a struct
%                     of wall and slices: see FEEDERSWEEP_MERGE)
%   A study run in slices and joined by FEEDERSWEEP_MERGE gives exactly
%   this result of one run over all cases (elapsed aside).
%
%   A case that did not settle keeps its own figures (minVoltage and the
%   rest) but counts in no study-wide figure: nodeMinVoltage,
%   nodeMaxVoltage and FEEDERSWEEP_SUMMARY leave it out. When any case of
%   the run did not settle, the study warns once, after the run, with the
%   identifier feedersweep:study:unsettled, naming the count and the first
%   cases (warning('off', 'feedersweep:study:unsettled') silences it).
%   Inputs that look like a mistake of units or layout are warned of once
%   each, after the run, with the identifier feedersweep:study:implausible:
%   a Z of 35 elements (a Z per node), and, when the settled voltages stay
%   within 0.002 pu of each other, loads drawing less than 1 A in all
%   (loads in kW or per unit) or branch impedances summing to less than
%   0.005 per unit of 1 MVA at the source voltage (Z in per unit).
%
%   Errors have identifiers feedersweep:study:NAME: the input or option
%   given badly (Z, loads, V0, n, Threads, ChunkSize, Slice, Progress,
%   BaseVoltage, Reduce, Keep, Output, option for an unknown name,
%   nargin), a run too large for memory (memory), a handle that fails
%   (loadsFailed, V0Failed, reduceFailed; the message names the chunk's
%   cases and holds the handle's message) or returns the wrong size
%   (loadsResult, V0Result, reduceResult: a Reduce result whose rows,
%   class, sparsity or struct fields differ from the first chunk's
%   included, at the chunk that differs), the result not saved
%   (outputFailed, with the system's reason), one too large for the
%   file (outputTooLarge). An error of FEEDERSWEEP
%   itself keeps its own identifier.
%
%   Interrupting (Ctrl-C) stops the study at the next chunk; it then
%   returns no result at all and saves no file (during the save: none but
%   a whole result, and nothing beside it).
%
%   Example: a year of hours made chunk by chunk, keeping the head current.
%     Z = complex(0.3 + 0.4 * rand(34, 1), 0.4 * rand(34, 1));    % ohm
%     peak = [0; (50e3 + 50e3 * rand(34, 1)) * (0.95 + 0.31i)];  % VA
%     level = @(hours) 0.6 + 0.4 * sin(pi * mod(hours - 1, 24) / 23);
%     loads = @(first, count) peak * level(first:first + count - 1);
%     head = @(S, V, I, passes, change, first) abs(I(1, :));    % A
%     r = feedersweep_study(Z, loads, 12660 * ones(35, 1), 8760, ...
%                           'ChunkSize', 2000, 'Reduce', head);
%     good = r.settled & ~isnan(r.minVoltage);  % the hours whose figures hold
%     lowest = min(r.minVoltage(good));         % per unit
%     hour = find(good & r.minVoltage == lowest, 1);   % 1 to 8760
%     node = r.minVoltageNode(hour);            % node number, 1 to 34
%     energyLost = sum(real(r.losses(good))) / 1e6;   % MWh over the year
%     notSettled = r.unsettled;                 % hours to look at
%     feedersweep_summary(r, 'HoursPerCase', 1) % prints the summary
%
%   See also FEEDERSWEEP, FEEDERSWEEP_MERGE, FEEDERSWEEP_SUMMARY.

started = tic;
if nargin < 4
    error('feedersweep:study:nargin', 'feedersweep_study needs Z, loads, V0 and n; given %d inputs.', nargin);
end
if ~(isa(Z, 'double') && ~issparse(Z) && numel(Z) >= 34)
    error('feedersweep:study:Z', 'Z must be a full double array of at least 34 elements; given %s.', describe(Z));
end
% The last case of each form of loads: doubles hold every whole number up
% to 2^53, and a plan's draws count cases up to 2^42 (FEEDERSWEEP_CASES).
% The bound of n by the form of the loads is the engine's; this side only
% puts n as a double and in words: -1 for anything that is no real number,
% or a 64-bit integer beyond 2^53 (as a double it would round to 2^53).
given = -1;
if isnumeric(n) && isreal(n) && isscalar(n) && ~(isinteger(n) && n > cast(2^53, class(n)))
    given = full(double(n));
end
feedersweep_engine(struct('what', 'cases', 'n', given, 'forPlan', is_plan(loads), 'given', describe(n)), []);
n = full(double(n));
if ~(is_case_array(loads, n) || isa(loads, 'function_handle') || is_plan(loads))
    error('feedersweep:study:loads', ['loads must be a full double 35 x %d array, a function handle or a plan of ', ...
                                      'feedersweep_cases; given %s.'], n, describe(loads));
end
if ~(is_case_array(V0, 1) || is_case_array(V0, n) || isa(V0, 'function_handle'))
    error('feedersweep:study:V0', ['V0 must be a full double 35 x 1 or 35 x %d array or a function handle; ', ...
                                   'given %s.'], n, describe(V0));
end
% A plan is read from its own fields every time (an edited one is another
% plan, or refused), so what is solved, its digest and its probe cases are
% of one plan. One the engine makes itself is made on the threads; one with
% handles on this thread through its loads handle, as any handle's loads.
planDigest = '';
madeByEngine = false;
plan = [];
if is_plan(loads)
    [planLoadsOf, ~, loads] = feedersweep_cases(loads);
    plan = loads;
    planDigest = loads.digest;
    madeByEngine = ~loads.handles;
    if loads.handles
        loads = planLoadsOf;
    end
end
options = read_options(varargin, madeByEngine);
% A plan whose units follow control curves: each case converged in the
% engine, which needs the plan's numbers and the base of the curves'
% voltages.
controlNames = {'Damping', 'Tolerance', 'MaxSolves'};
controlled = ~isempty(plan) && isfield(plan.Add, 'VoltVar');
if ~controlled && ~all(cellfun(@(name) isempty(options.(name)), controlNames))
    error('feedersweep:study:control', ['Options ''Damping'', ''Tolerance'' and ''MaxSolves'' steer the ', ...
          'control of a plan whose units follow curves (feedersweep_cases'' VoltVar, VoltWatt, ', ...
          'PowerFactorByPower); these loads have none.']);
end
if controlled && ~madeByEngine
    error('feedersweep:study:control', ['A plan whose units follow control curves is solved in the engine, ', ...
          'which cannot call the plan''s handles: give its profiles and sizes as numbers.']);
end
if controlled && isempty(options.BaseVoltage)
    error('feedersweep:study:control', ['A plan whose units follow control curves needs ''BaseVoltage'': ', ...
          'the curves'' voltages are per unit of it.']);
end
if controlled
    defaults = {'auto', 1e-6, 100};
    for c = 1:numel(controlNames)
        if isempty(options.(controlNames{c}))
            options.(controlNames{c}) = defaults{c};
        end
    end
    if ischar(options.Damping)
        options.Damping = lower(options.Damping);
    end
end

% This run's cases: the k-th of K near-equal contiguous parts of 1..n.
k = options.Slice(1);
K = options.Slice(2);
first = floor((k - 1) * n / K) + 1;
last = floor(k * n / K);
m = last - first + 1;

% The outputs 'Keep' names, whole, in the order of r's fields S, V, I.
outputRows = struct('S', 35, 'V', 35, 'I', 34);
keptNames = fieldnames(outputRows);
keptNames = keptNames(ismember(keptNames, options.Keep));
resultName = sprintf('The result of cases %d..%d', first, last);
% What the result file will hold per case, known before any case is solved:
% the per-case fields (six doubles, a logical, two complex) and the outputs
% kept whole. The few unsettled and NaN cases are left to the save's check.
perCaseBytes = 6 * 8 + 1 + 2 * 16;
for o = 1:numel(keptNames)
    perCaseBytes = perCaseBytes + 16 * outputRows.(keptNames{o});
end
if ~isempty(options.Output)
    check_result_bytes(m * perCaseBytes, resultName);
end
baseVoltage = options.BaseVoltage;
if isempty(baseVoltage)
    baseVoltage = 0;
end
wanted = keptNames;
if ~isempty(options.Reduce)
    wanted = {'S', 'V', 'I'};
end
request = struct('what', 'chunk', 'first', 1, 'count', 0, 'threads', double(options.Threads), ...
                 'baseVoltage', double(baseVoltage), 'band', double(options.Band), 'keep', ['', wanted{:}], ...
                 'Z', Z, 'loads', [], 'V0', [], 'run', []);
% The limits besides the band, asked only when one is given: a study
% without them keeps the fields and the fingerprint it always had.
limitNames = {'Ampacity', 'ReverseFlow', 'ReverseFlowBranches', 'VoltageChange'};
limitsAsked = ~all(cellfun(@(name) isempty(options.(name)), limitNames));
% A plan's units: each kind's installed power per case, made as the loads
% are (the curve of a share over a limit by installed power needs no draws
% made again).
withInstalled = madeByEngine && numel(plan.Add) > 0;
limitFields = {};
if limitsAsked || withInstalled
    request.limits = struct('ampacity', reshape(options.Ampacity, [], 1), 'reverseFlow', options.ReverseFlow, ...
                            'reverseBranches', options.ReverseFlowBranches, ...
                            'voltageChange', options.VoltageChange, 'installed', withInstalled);
    % The engine's outputs after the progress line's state, in its order.
    limitFields = {'maxLoading', 'maxLoadingBranch', 'maxVoltageChange', 'violations', 'installed', ...
                   'branchMaxCurrent', 'branchOverAmpacity', 'reverseFlowCount', 'branchReverseCount', ...
                   'nodeChangeCount'};
end
controlFields = {};
if controlled
    damping = options.Damping;
    if ischar(damping)
        damping = [];
    end
    request.control = struct('damping', damping, 'tolerance', options.Tolerance, 'maxSolves', options.MaxSolves);
    % After the limits, in the engine's order.
    controlFields = {'controlSolves', 'reactivePower', 'curtailed', 'controlled'};
end
enginePlan = [];
if madeByEngine
    enginePlan = loads;
end
figureNames = {'passes', 'change', 'settled', 'minVoltage', 'minVoltageNode', 'maxVoltage', 'maxVoltageNode', ...
               'sourcePower', 'losses', 'nodeMinVoltage', 'nodeMaxVoltage', 'nodeBelow', 'nodeAbove', 'S', 'V', 'I'};
perCaseNames = figureNames(1:9);

% Nothing to ask of the host between chunks: the whole run in one call of
% the engine, which makes every per-case field once, where the engine
% learns of Ctrl-C (else chunk by chunk, each call a chunk, as Ctrl-C stops
% a study at the next chunk).
oneCall = m > 0 && ~isa(loads, 'function_handle') && ~isa(V0, 'function_handle') && isempty(options.Reduce) ...
          && (m <= options.ChunkSize || feedersweep_engine(struct('what', 'interrupts'), []));
if ~oneCall
    try
        % Per case, r's fields in r's order, filled chunk by chunk.
        perCase = struct('passes', zeros(1, m), 'change', zeros(1, m), 'settled', false(1, m), ...
                         'minVoltage', zeros(1, m), 'minVoltageNode', zeros(1, m), 'maxVoltage', zeros(1, m), ...
                         'maxVoltageNode', zeros(1, m), 'sourcePower', complex(zeros(1, m)), ...
                         'losses', complex(zeros(1, m)));
        kept = struct();
        for o = 1:numel(keptNames)
            kept.(keptNames{o}) = complex(zeros(outputRows.(keptNames{o}), m));
        end
    catch failure
        error('feedersweep:study:memory', ['The %d cases of this run do not fit in memory (%s); run the study in ', ...
              'slices (''Slice'') or keep fewer outputs (''Keep'').'], m, failure.message);
    end
end

if madeByEngine
    probeLoads = @(c) planLoadsOf(c, 1);
else
    probeLoads = @(c) case_inputs(loads, 'loads', c, 1, n);
end
fingerprint = study_fingerprint(Z, n, options, planDigest, probeLoads, @(c) case_inputs(V0, 'V0', c, 1, n));
steps = plan_time_steps(plan);
if ~isempty(steps)
    % How the plan's cases map to its profiles' steps, so that the summary
    % dates a cycled plan's case by its step, not by its number. Only a plan
    % of profiles has one: other studies keep the fingerprint they had.
    fingerprint.timeMap = steps;
end

% The engine shows the progress line (2: rewritten at a terminal or in a
% desktop, 1: a line at a time for a log).
showing = 0;
if options.Progress
    showing = 1 + rewrites_lines();
end
run = struct('column', 1, 'piece', 1, 'progress', showing, 'done', 0, 'total', m, 'elapsed', 0, ...
             'shownAt', -1, 'shown', 0, 'endLine', false);
reducedParts = {};
if oneCall
    % The study's own arrays handed over, ChunkSize cases solved between
    % two looks at the progress line and at Ctrl-C.
    request.first = double(first);
    request.count = double(m);
    if ~madeByEngine
        request.loads = loads;
    end
    request.V0 = V0;
    run.column = double(first);
    run.piece = double(options.ChunkSize);
    run.elapsed = toc(started);
    run.endLine = true;
    request.run = run;
    values = cell(1, numel(figureNames) + ~isempty([limitFields, controlFields]) + numel(limitFields) ...
                  + numel(controlFields));
    [values{:}] = feedersweep_engine(request, enginePlan);
    clear request
    whole = cell2struct(values(1:numel(figureNames)), figureNames, 2);
    limitValues = values(numel(figureNames) + 1 + (1:numel(limitFields)));
    controlValues = values(numel(figureNames) + 1 + numel(limitFields) + 1:end);
    clear values
    perCase = struct();
    for f = 1:numel(perCaseNames)
        perCase.(perCaseNames{f}) = whole.(perCaseNames{f});
    end
    perCase.settled = logical(perCase.settled);
    nodeMinVoltage = whole.nodeMinVoltage;
    nodeMaxVoltage = whole.nodeMaxVoltage;
    nodeBelowBand = whole.nodeBelow;
    nodeAboveBand = whole.nodeAbove;
    kept = struct();
    for o = 1:numel(keptNames)
        kept.(keptNames{o}) = whole.(keptNames{o});
    end
    clear whole
else
    nodeMinVoltage = NaN(35, 1);
    nodeMaxVoltage = NaN(35, 1);
    nodeBelowBand = zeros(35, 1);
    nodeAboveBand = zeros(35, 1);
    limitParts = {};
    controlParts = {};
    lineEnd = [];
    for chunkFirst = first:options.ChunkSize:last
        count = min(options.ChunkSize, last - chunkFirst + 1);
        chunkLast = chunkFirst + count - 1;
        if madeByEngine
            chunkLoads = [];
        else
            chunkLoads = case_inputs(loads, 'loads', chunkFirst, count, n);
        end
        chunkV0 = case_inputs(V0, 'V0', chunkFirst, count, n);
        request.first = double(chunkFirst);
        request.count = double(count);
        request.loads = chunkLoads;
        request.V0 = chunkV0;
        run.piece = double(count);
        run.done = double(chunkFirst - first);
        run.elapsed = toc(started);
        request.run = run;
        values = cell(1, numel(figureNames) + 1 + numel(limitFields) + numel(controlFields));
        [values{:}] = feedersweep_engine(request, enginePlan);
        chunk = cell2struct(values(1:numel(figureNames)), figureNames, 2);
        run.shownAt = values{numel(figureNames) + 1}(1);
        run.shown = values{numel(figureNames) + 1}(2);
        limitParts{end + 1} = values(numel(figureNames) + 1 + (1:numel(limitFields))); %#ok<AGROW>
        controlParts{end + 1} = values(numel(figureNames) + 1 + numel(limitFields) + 1:end); %#ok<AGROW>
        if run.shown > 0 && isempty(lineEnd)
            % Ends the rewritten line when the study returns, fails or is
            % interrupted.
            lineEnd = onCleanup(@() fprintf('\n'));
        end
        chunk.settled = logical(chunk.settled);
        % Only one chunk's inputs at a time.
        request.loads = [];
        request.V0 = [];
        clear chunkLoads chunkV0 values

        columns = (chunkFirst - first) + (1:count);
        for f = 1:numel(perCaseNames)
            perCase.(perCaseNames{f})(columns) = chunk.(perCaseNames{f});
        end
        nodeMinVoltage = min(nodeMinVoltage, chunk.nodeMinVoltage);
        nodeMaxVoltage = max(nodeMaxVoltage, chunk.nodeMaxVoltage);
        nodeBelowBand = nodeBelowBand + chunk.nodeBelow;
        nodeAboveBand = nodeAboveBand + chunk.nodeAbove;
        if ~isempty(options.Reduce)
            reducedParts{end + 1} = reduce_chunk(options.Reduce, chunk.S, chunk.V, chunk.I, chunk.passes, ...
                                                 chunk.change, chunkFirst, chunkLast, reducedParts); %#ok<AGROW>
            if ~isempty(options.Output) && isscalar(reducedParts)
                % Reduce's columns weigh alike in every chunk.
                firstReduced = reducedParts{1};
                held = whos('firstReduced');
                check_result_bytes(m * (perCaseBytes + held.bytes / count), resultName);
            end
        end
        for o = 1:numel(keptNames)
            kept.(keptNames{o})(:, columns) = chunk.(keptNames{o});
        end
        clear chunk
    end
    limitValues = join_limits(limitParts, numel(limitFields));
    clear limitParts
    % Every control figure is per case: side by side.
    controlValues = cell(1, numel(controlFields));
    for k = 1:numel(controlFields)
        pieces = cellfun(@(part) part{k}, controlParts, 'UniformOutput', false);
        controlValues{k} = [pieces{:}];
    end
    clear controlParts
end

result.cases = [first last];
result.totalCases = n;
for f = 1:numel(perCaseNames)
    result.(perCaseNames{f}) = perCase.(perCaseNames{f});
end
result.nodeMinVoltage = nodeMinVoltage;
result.nodeMaxVoltage = nodeMaxVoltage;
result.band = options.Band;
result.nodeBelowBand = nodeBelowBand;
result.nodeAboveBand = nodeAboveBand;
result.unsettled = first - 1 + reshape(find(~perCase.settled), 1, []);
result.withNaN = first - 1 + reshape(find(isnan(perCase.minVoltage)), 1, []);
clear perCase
result.reduced = [reducedParts{:}];
if limitsAsked || withInstalled
    result = put_limits(result, options, limitFields, limitValues, limitsAsked, withInstalled, plan);
end
clear limitValues
if controlled
    % Per case: the solves, each kind's reactive power injected (var) and
    % active power curtailed (W); the cases whose units did not come to
    % their targets, which count in no study-wide figure.
    given = cell2struct(controlValues, controlFields, 2);
    result.controlSolves = given.controlSolves;
    result.reactivePower = given.reactivePower;
    result.curtailed = given.curtailed;
    result.uncontrolled = first - 1 + reshape(find(~given.controlled), 1, []);
end
clear controlValues
for o = 1:numel(keptNames)
    result.(keptNames{o}) = kept.(keptNames{o});
end
clear kept
result.fingerprint = fingerprint;
result.elapsed = toc(started);
if ~isempty(options.Output)
    save_whole(result, options.Output, resultName);
end
warn_unsettled(result);
if isfield(result, 'uncontrolled') && ~isempty(result.uncontrolled)
    warning('feedersweep:study:uncontrolled', ['%d of %d cases (the first: case %d) did not come to their ', ...
            'curves'' targets within %d solves; they are in r.uncontrolled and count in no node figure, band ', ...
            'or limit count. Give a smaller ''Damping'' or a larger ''MaxSolves''.'], numel(result.uncontrolled), ...
            m, result.uncontrolled(1), options.MaxSolves);
end
warn_implausible(Z, result, fingerprint.probeLoads, fingerprint.probeV0, plan, options.BaseVoltage);
r = result;
end

function options = read_options(arguments, madeByEngine)
% The options given as name-value pairs, checked by the engine's rules
% (feedersweep:study:NAME, study/options.h), over their defaults; numbers
% come back as full doubles, whatever class they were given in.
options = struct('Threads', 0, 'ChunkSize', [], 'Slice', [1 1], 'Progress', [], ...
                 'BaseVoltage', [], 'Band', [0.95 1.05], 'Reduce', [], 'Keep', {{}}, 'Output', '', ...
                 'Ampacity', [], 'ReverseFlow', [], 'ReverseFlowBranches', [], 'VoltageChange', [], ...
                 'Damping', [], 'Tolerance', [], 'MaxSolves', []);
[given, values] = option_pairs(arguments, fieldnames(options), 'feedersweep:study');
feedersweep_engine(struct('what', 'studyOptions', 'options', engine_options(given, values)), []);
for a = 1:numel(given)
    value = values{a};
    if isa(value, 'string') && isscalar(value)
        value = char(value);
    end
    if isnumeric(value)
        value = full(double(value));
    end
    options.(given{a}) = value;
end
% Cases per chunk, as study/options.h names them (chunkSize,
% madePlanChunkSize): with array or handle loads, or outputs kept or
% reduced, within the range of sizes measured fastest for the module's
% calls (docs/performance.md; a chunk's inputs and outputs take about 30
% MB); for a plan the engine makes, whose chunk holds only the per-case
% figures, larger (about 10 MB), so that the cost of a chunk's call spreads
% over more cases.
if isempty(options.ChunkSize)
    options.ChunkSize = 10000;
    if madeByEngine && isempty(options.Reduce) && isempty(options.Keep)
        options.ChunkSize = 100000;
    end
end
options.Progress = logical(options.Progress);
if isempty(options.Progress)
    options.Progress = is_interactive();
end
if ~isempty(options.Output)
    check_output(options.Output, 'feedersweep:study:Output');
end
end

function warn_unsettled(r)
% One warning for the whole run, naming how many cases did not settle and
% the first of them.
count = numel(r.unsettled);
if count == 0
    return
end
shown = 5;  % case numbers named in the message
listed = sprintf('%d, ', r.unsettled(1:min(count, shown)));
listed = listed(1:end - 2);
if count > shown
    listed = [listed ', ...'];
end
cases = diff(r.cases) + 1;
if count == cases
    text = sprintf(['No case of the %d settled (%d hold NaN): cases %s. Check the inputs'' units (loads in VA, ', ...
                    'V0 in V line to line) and sizes; no study-wide figure is defined.'], cases, numel(r.withNaN), ...
                   listed);
else
    text = sprintf(['%d of %d cases did not settle (%d of them hold NaN): cases %s. Study-wide figures ', ...
                    'leave them out; r.unsettled lists them.'], count, cases, numel(r.withNaN), listed);
end
warning('feedersweep:study:unsettled', 'feedersweep_study: %s', text);
end

function inputs = case_inputs(source, name, first, count, n)
% The inputs of cases first..first+count-1 from an array or a handle.
if ~isa(source, 'function_handle')
    if size(source, 2) == 1 && n ~= 1
        inputs = source;
    else
        inputs = source(:, first:first + count - 1);
    end
    return
end
try
    inputs = source(first, count);
catch failure
    error(['feedersweep:study:' name 'Failed'], 'The %s handle failed on the chunk of cases %d..%d: %s', ...
          name, first, first + count - 1, failure.message);
end
if ~is_case_array(inputs, count)
    error(['feedersweep:study:' name 'Result'], ...
          'The %s handle must return a full double 35 x %d array for cases %d..%d; it returned %s.', ...
          name, count, first, first + count - 1, describe(inputs));
end
end

function reduced = reduce_chunk(reduce, S, V, I, passes, change, first, last, earlier)
% The Reduce handle's columns for one chunk, checked against the rows,
% class, sparsity and struct fields of the first chunk's, so that ChunkSize
% never changes the result.
try
    reduced = reduce(S, V, I, passes, change, first);
catch failure
    error('feedersweep:study:reduceFailed', 'The Reduce handle failed on the chunk of cases %d..%d: %s', ...
          first, last, failure.message);
end
if ndims(reduced) ~= 2 || size(reduced, 2) ~= last - first + 1
    error('feedersweep:study:reduceResult', ...
          'The Reduce handle must return %d columns (one per case) for cases %d..%d; it returned %s.', ...
          last - first + 1, first, last, describe(reduced));
end
% Joined only after the last chunk, results that differ would fail there,
% the whole run lost, or give a result that depends on ChunkSize.
if ~isempty(earlier) && ~strcmp(reduce_kind(reduced), reduce_kind(earlier{1}))
    error('feedersweep:study:reduceResult', ['The Reduce handle returned %s for the first chunk but %s for ', ...
          'cases %d..%d; every chunk must give the same.'], reduce_kind(earlier{1}), reduce_kind(reduced), first, ...
          last);
end
end

function steps = plan_time_steps(plan)
% [steps cycle] of a plan's longest profile of more than one step, by the
% engine's rule; [] for none (and for loads given without a plan).
steps = [];
if ~isempty(plan)
    steps = feedersweep_engine(struct('what', 'timeMap'), plan);
end
end

function valid = is_case_array(value, columns)
% A full double array of 35 rows and the given number of columns.
valid = isa(value, 'double') && ~issparse(value) && ndims(value) == 2 && isequal(size(value), [35 columns]);
end

function values = join_limits(parts, count)
% The limits' figures of a run's chunks as one run's: the per-case ones
% side by side, each branch's largest current the largest (a NaN gives way,
% as max does), the counts summed: exact in any chunking.
values = cell(1, count);
if count == 0
    return
end
for k = 1:count
    pieces = cellfun(@(part) part{k}, parts, 'UniformOutput', false);
    if k <= 5
        values{k} = [pieces{:}];
    elseif k == 6
        values{k} = NaN(34, 1);
        for p = 1:numel(pieces)
            values{k} = max(values{k}, pieces{p});
        end
    else
        values{k} = 0;
        for p = 1:numel(pieces)
            values{k} = values{k} + pieces{p};
        end
    end
end
end

function result = put_limits(result, options, names, values, limitsAsked, withInstalled, plan)
% The limits' fields, each only where its limit was asked; the violation
% bits always with a limit: 1 over the band, 2 under it, 4 over an
% ampacity, 8 reverse flow, 16 the trip change, 32 not settled.
given = cell2struct(values, names, 2);
if ~isempty(options.Ampacity)
    result.ampacity = reshape(options.Ampacity, 34, 1);
    result.maxLoading = given.maxLoading;
    result.maxLoadingBranch = given.maxLoadingBranch;
    result.branchMaxCurrent = given.branchMaxCurrent;
    result.branchOverAmpacity = given.branchOverAmpacity;
end
if ~isempty(options.ReverseFlow)
    result.reverseFlow = options.ReverseFlow;
    result.reverseFlowCount = given.reverseFlowCount;
    if ~isempty(options.ReverseFlowBranches)
        result.reverseFlowBranches = reshape(options.ReverseFlowBranches, 1, []);
        result.branchReverseCount = given.branchReverseCount;
    end
end
if ~isempty(options.VoltageChange)
    result.voltageChange = options.VoltageChange;
    result.maxVoltageChange = given.maxVoltageChange;
    result.nodeChangeCount = given.nodeChangeCount;
end
if limitsAsked
    result.violations = uint8(given.violations);
end
if withInstalled
    % Each kind's installed apparent power per case, VA, and which kinds
    % generate: the curve of a limit's share by installed generation needs
    % no draws made again.
    result.installed = given.installed;
    result.installedGeneration = reshape([plan.Add.sign] < 0, 1, []);
end
end
