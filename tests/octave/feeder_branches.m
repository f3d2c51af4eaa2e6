function branches = feeder_branches()
%FEEDER_BRANCHES  The fixed feeder's 34 branches as [parent child] node pairs.
%   Row b+1 is branch b; nodes are numbered 0 to 34 as in the module. Written
%   out here from the documented table, apart from the module's own copy, so
%   that the test oracle shares nothing with the code it checks.
groups = {0, 1; 1, [2 3 18]; 3, [4 14 15 16 17]; 4, 5:13; 18, [19 29:34]; 19, 20:28};
branches = zeros(0, 2);
for g = 1:size(groups, 1)
    children = groups{g, 2};
    branches = [branches; repmat(groups{g, 1}, numel(children), 1), children(:)]; %#ok<AGROW>
end
end
