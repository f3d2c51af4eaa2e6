function digest = plan_digest(plan)
% A digest of every number that decides the plan's loads, for the
% fingerprint of a study of it: a plan that differs at any case has
% another. A handle counts by its text without white space (what it
% captures is not seen).
values = {plan.format, plan.base, plan.Profile, plan.Cycle, plan.Spread, plan.Seed, numel(plan.Add)};
for kind = 1:numel(plan.Add)
    add = plan.Add(kind);
    values = [values, {add.sign, add.Size, add.Nodes, add.PowerFactor, add.Units, add.Profile}]; %#ok<AGROW>
end
digest = number_digest(values);
end
