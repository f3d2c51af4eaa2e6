function digest = plan_digest(plan)
% A digest of every number that decides the plan's loads, for the
% fingerprint of a study of it: a plan that differs at any case has
% another. The engine makes it (study/digest.h), the same in every host; a
% handle counts by its text without white space (what it captures is not
% seen), which only the host can make, so the request hands those in.
kinds = numel(plan.Add);
sizes = cell(1, kinds);
profiles = cell(1, kinds);
for kind = 1:kinds
    sizes{kind} = handle_text(plan.Add(kind).Size);
    profiles{kind} = handle_text(plan.Add(kind).Profile);
end
texts = struct('profile', handle_text(plan.Profile), 'kinds', struct('size', sizes, 'profile', profiles));
digest = char(feedersweep_engine(struct('what', 'digest', 'texts', texts), plan));
end

function codes = handle_text(value)
% A handle's text without white space (MATLAB and Octave print it
% differently), as its character codes; [] for any other value.
codes = [];
if isa(value, 'function_handle')
    codes = double(regexprep(func2str(value), '\s', ''));
end
end
