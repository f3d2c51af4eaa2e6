function cases = test_plausible()
% Mistakes of units and layout a planner makes, each warned of after the
% study with its own text, and correct studies, heavy and light, warned of
% by nothing.
cases = {@mistakes_are_warned_of_and_correct_studies_are_not};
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
    warning('on', 'feedersweep:study:implausible');
    lastwarn('');
    feedersweep_study(z, loads, V0, n, options{:}, 'Progress', false);
    [message, identifier] = lastwarn();
    if isempty(shown)
        check_that(isempty(message), '%s: warned %s: %s', what, identifier, message);
        continue
    end
    check_that(strcmp(identifier, 'feedersweep:study:implausible'), '%s: warned %s (%s)', what, identifier, message);
    for k = 1:numel(shown)
        check_that(~isempty(strfind(message, shown{k})), '%s: the warning lacks "%s": %s', what, shown{k}, message);
    end
    % Silenced by its identifier.
    warning('off', 'feedersweep:study:implausible');
    lastwarn('');
    feedersweep_study(z, loads, V0, n, options{:}, 'Progress', false);
    check_that(isempty(lastwarn()), '%s: warned while silenced', what);
end
end
