function cases = test_plausible()
% Mistakes of units and layout a planner makes, each warned of after the
% study with its own text, and correct studies, heavy and light, warned of
% by nothing.
cases = {@mistakes_are_warned_of_and_correct_studies_are_not, @a_plans_mistakes_are_warned_of_and_right_plans_are_not, ...
         @a_band_not_in_per_unit_is_refused};
end

function a_plans_mistakes_are_warned_of_and_right_plans_are_not()
% Units in MW given as VA, a unit profile in percent, a source line to
% neutral: each warned of by its own text; rooftop units, hosting-capacity
% units and a source at 1.05 pu warn nothing.
feeder = fixture_feeder();
n = 300;
V = feeder.sourceVoltage * ones(35, 1);
sun = max(0, sin(pi * ((0:23) - 6) / 12));
plan = @(size, profile) plan_of(feeder, struct('Kind', 'generation', 'Size', size, 'Profile', profile, 'Units', [0 3]));
base = {'BaseVoltage', feeder.sourceVoltage};
studies = {
    % what                                  plan                        V0                        options   the warning shows
    'rooftop units of 1-4 kVA',             plan([1e3 4e3], sun),       V,                        base,     {}
    'hosting-capacity units of 0.5-4 MVA',  plan([0.5e6 4e6], sun),     V,                        base,     {}
    'a source at 1.05 pu',                  plan([0.5e6 4e6], sun),     1.05 * V,                 base,     {}
    'sizes in MW',                          plan([0.5 4], sun),         V,                        base,     {'below 1 kVA', 'MW given as VA'}
    'a unit profile in percent',            plan([1e3 4e3], 100 * sun), V,                        base,     {'reaches 100', 'percent'}
    'a source line to neutral',             plan([1e3 4e3], sun),       1.02 * V / sqrt(3),       base,     {'line to neutral', 'BaseVoltage / sqrt(3)'}
    };
saved = warning('query', 'feedersweep:study:implausible');
restore = onCleanup(@() warning(saved.state, 'feedersweep:study:implausible'));
for s = 1:size(studies, 1)
    [what, p, V0, options, shown] = studies{s, :};
    check_warned(what, @() feedersweep_study(feeder.Z, p, V0, n, options{:}, 'Progress', false), shown);
end
end

function p = plan_of(feeder, units)
[~, ~, p] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel(1:24), 'Cycle', true, 'Add', units, ...
                              'Seed', 2);
end

function a_band_not_in_per_unit_is_refused()
% Volts or percent for per unit: refused by the study and the summary
% alike; a low end of 0 (no lower limit) works.
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 50));
study = @(band) feedersweep_study(Z, loads, V0, 50, 'Band', band, 'Progress', false);
r = study([0 1.05]);
check_that(isequal(r.band, [0 1.05]) && all(r.nodeBelowBand == 0), 'a band [0 1.05] counts below it');
bands = {
    % what                 band
    'in volts',            [12027 13293]
    'in percent',          [95 105]
    'its high end above',  [0.95 1.6]
    'its low end low',     [0.3 1.05]
    };
for b = 1:size(bands, 1)
    [what, band] = bands{b, :};
    check_refused(@() study(band), 'feedersweep:study:Band', {'per unit', '[0.95 1.05]'}, ['the study, ' what]);
    check_refused(@() feedersweep_summary(r, 'Band', band), 'feedersweep:summary:Band', {'per unit'}, ...
                  ['the summary, ' what]);
end
end

function mistakes_are_warned_of_and_correct_studies_are_not()
feeder = fixture_feeder();
n = 600;
levels = feeder.yearLevel(1:n);
peak = feeder.peakLoad;
V = feeder.sourceVoltage * ones(35, 1);
Z = feeder.Z;
studies = {
    % what                          Z                 loads                   V0          options                 the warning shows ('' none)
    'correct, heavy',               Z,                peak * levels,          V,          {},                     {}
    'correct, valley at 10%',       Z,                0.1 * peak * levels,    V,          {},                     {}
    'stiff (Z/10), valley at 10%',  Z / 10,           0.1 * peak * levels,    V,          {},                     {}
    'at 1.02 pu, its base given',   Z,                peak * levels,          1.02 * V,   {'BaseVoltage', V(1)},  {}
    'loads in kW',                  Z,                peak * levels / 1e3,    V,          {},                     {'kW or per unit', 'VA, three-phase'}
    'loads in per unit of 1 MVA',   Z,                peak * levels / 1e6,    V,          {},                     {'kW or per unit'}
    'Z in per unit of 1 MVA',       Z / 160.2756,     peak * levels,          V,          {},                     {'Z in per unit', 'ohm per phase'}
    'Z per node, 0 first',          [0; Z],           peak * levels,          V,          {},                     {'35th is ignored', 'per node'}
    };
saved = warning('query', 'feedersweep:study:implausible');
restore = onCleanup(@() warning(saved.state, 'feedersweep:study:implausible'));
for s = 1:size(studies, 1)
    [what, z, loads, V0, options, shown] = studies{s, :};
    run = @() feedersweep_study(z, loads, V0, n, options{:}, 'Progress', false);
    check_warned(what, run, shown);
    if isempty(shown)
        continue
    end
    % Silenced by its identifier.
    warning('off', 'feedersweep:study:implausible');
    lastwarn('');
    run();
    check_that(isempty(lastwarn()), '%s: warned while silenced', what);
end
end

function check_warned(what, run, shown)
% RUN's last warning is feedersweep:study:implausible holding every text of
% SHOWN, or none at all for SHOWN empty.
warning('on', 'feedersweep:study:implausible');
lastwarn('');
run();
[message, identifier] = lastwarn();
if isempty(shown)
    check_that(isempty(message), '%s: warned %s: %s', what, identifier, message);
    return
end
check_that(strcmp(identifier, 'feedersweep:study:implausible'), '%s: warned %s (%s)', what, identifier, message);
for k = 1:numel(shown)
    check_that(~isempty(strfind(message, shown{k})), '%s: the warning lacks "%s": %s', what, shown{k}, message);
end
end
