function cases = test_fingerprint()
% What a study's fingerprint guarantees: parts of studies that differ at
% any case of a plan, or at a probe case of arrays and handles, or in their
% Reduce handle, are refused by the merge; so are parts whose own figures
% contradict each other and parts of the older format.
cases = {@the_plan_digest_is_the_oracles, @parts_of_other_studies_and_damaged_parts_are_refused};
end

function the_plan_digest_is_the_oracles()
% digest_oracle.py computes the digest in exact integers, as MATLAB must
% get it too.
[~, ~, plan] = feedersweep_cases((1:35).' * (1 + 0.5i), 'Seed', 7, 'Spread', [0.9 1.1]);
check_that(strcmp(plan.digest, '1d80f672554fc4'), 'the plan''s digest is %s', plan.digest);
end

function parts_of_other_studies_and_damaged_parts_are_refused()
feeder = fixture_feeder();
n = 2000;
V0 = feeder.sourceVoltage * ones(35, 1);
late = feeder.yearLevel;
late(1900) = 1.05 * late(1900);    % one late hour, no probe case
head = @(S, V, I, passes, change, first) abs(I(1, :));
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Spread', [0.9 1.1], 'Seed', 3);
[~, ~, latePlan] = feedersweep_cases(feeder.peakLoad, 'Profile', late, 'Spread', [0.9 1.1], 'Seed', 3);
loads = feeder.peakLoad * feeder.yearLevel(1:n);
V0s = repmat(V0, 1, n);
lateV0 = V0s;
lateV0(1, n) = 1.01 * lateV0(1, n);    % case n is a probe case
byHandle = @(values) @(first, count) values(:, first:first + count - 1);
lateLoads = loads;
lateLoads(:, 1866) = 1.1 * lateLoads(:, 1866);    % probe case 1866
slice = @(k, source, start, varargin) feedersweep_study(feeder.Z, source, start, n, 'Slice', [k 2], ...
                                                        'Progress', false, varargin{:});
one = slice(1, plan, V0);
part = @(varargin) slice(2, varargin{:});
good = part(plan, V0);
older = good;
older.fingerprint = struct('Z', good.fingerprint.Z, 'n', n, 'BaseVoltage', [], 'Reduce', false, ...
                           'Band', good.band, 'firstLoads', good.fingerprint.probeLoads(:, 1), ...
                           'firstV0', good.fingerprint.probeV0(:, 1));
studies = {
    % what                               first part                   second part                                       identifier       the message shows
    'a profile differing late',          one,                         part(latePlan, V0),                               'mergeMismatch', {'plans'}
    'V0 differing at the last case',     slice(1, loads, V0s),        part(loads, lateV0),                              'mergeMismatch', {'V0 differ at case 2000'}
    'a handle differing at a probe',     slice(1, byHandle(loads), V0), part(byHandle(lateLoads), V0),                  'mergeMismatch', {'loads differ at case 1866'}
    'another Reduce handle',             slice(1, plan, V0, 'Reduce', head), part(plan, V0, 'Reduce', @(S, V, I, passes, change, first) abs(I(2, :))), 'mergeMismatch', {'Reduce handles', 'I(2,:)'}
    'a plan and its loads',              one,                         part(loads, V0),                                  'mergeMismatch', {'plans'}
    'settled with change 5',             one,                         with(good, 'change', 5, 'settled', true),         'mergeInput',    {'contradicts', 'settled'}
    'passes 1e9',                        one,                         with(good, 'passes', 1e9),                        'mergeInput',    {'contradicts', 'passes'}
    'minVoltage above maxVoltage',       one,                         with(good, 'minVoltage', good.maxVoltage(1) + 1), 'mergeInput',    {'contradicts', 'minVoltage'}
    'nodeMinVoltage below every case',   one,                         with(good, 'nodeMinVoltage', good.nodeMinVoltage - 0.01), 'mergeInput', {'contradicts', 'nodeMinVoltage'}
    'band counts over its cases',        one,                         with(good, 'nodeAboveBand', good.nodeAboveBand + n), 'mergeInput',  {'nodeAboveBand'}
    'the older format',                  one,                         older,                                            'mergeInput',    {'older format', 'run its study again'}
    };
for s = 1:size(studies, 1)
    [what, first, second, identifier, shown] = studies{s, :};
    check_refused(@() feedersweep_merge(first, second), ['feedersweep:study:' identifier], shown, what);
end
check_that(isequal(rmfield(feedersweep_merge(good, one), 'elapsed'), ...
                   rmfield(feedersweep_study(feeder.Z, plan, V0, n, 'Progress', false), 'elapsed')), ...
           'the undamaged parts do not merge into one run');
end

function part = with(part, varargin)
% The part with the first case's field set to a value, or a whole field.
for a = 1:2:numel(varargin)
    name = varargin{a};
    value = varargin{a + 1};
    if numel(value) == 1 && numel(part.(name)) > 1 && ~any(strcmp(name, {'nodeMinVoltage', 'nodeAboveBand'}))
        part.(name)(1) = value;
    else
        part.(name) = value;
    end
end
end
