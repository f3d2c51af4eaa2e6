function text = reduce_kind(value)
%REDUCE_KIND  What must be the same in the Reduce columns of every chunk
%   and every slice of one study, as text for messages and comparison: the
%   rows, the class, whether sparse, and a struct's field names in order.
%   Concatenation would take columns that differ in these, or fail only
%   after the whole run, and a result's sparsity would then depend on how
%   the cases were chunked.
kind = class(value);
if issparse(value)
    kind = ['sparse ' kind];
end
text = sprintf('%d rows of %s', size(value, 1), kind);
if isstruct(value)
    text = sprintf('%s with fields %s', text, strjoin(fieldnames(value).', ', '));
end
end
