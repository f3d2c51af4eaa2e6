function inputs = plan_engine_inputs(plan)
% The plan as the engine reads it (study/engine.h): its numbers, the base
% loads, the base loads' profile, each kind's nodes, each kind's profile.
% Made from the plan's own fields wherever it is solved, so that what is
% solved and what is fingerprinted are one.
kinds = numel(plan.Add);
spreadRange = [1 1];
if ~isempty(plan.Spread)
    spreadRange = plan.Spread;
end
description = [plan.Seed, plan.Cycle, ~isempty(plan.Spread), spreadRange, profile_source(plan.Profile), kinds];
nodes = cell(1, kinds);
profiles = cell(1, kinds);
for kind = 1:kinds
    add = plan.Add(kind);
    sizeRange = [0 0];
    if ~isa(add.Size, 'function_handle')
        sizeRange = add.Size;
    end
    description = [description, add.sign, add.PowerFactor, add.Units(1), add.Units(end), numel(add.Units) == 2, ...
                   isa(add.Size, 'function_handle'), sizeRange, profile_source(add.Profile)]; %#ok<AGROW>
    nodes{kind} = add.Nodes;
    profiles{kind} = profile_array(add.Profile);
end
inputs = [{description, plan.base, profile_array(plan.Profile)}, nodes, profiles];
end

function source = profile_source(profile)
% 0: no profile, 1: an array, 2: a handle the host calls.
source = 2 * isa(profile, 'function_handle') + (~isa(profile, 'function_handle') && ~isempty(profile));
end

function array = profile_array(profile)
array = [];
if ~isa(profile, 'function_handle')
    array = profile;
end
end
