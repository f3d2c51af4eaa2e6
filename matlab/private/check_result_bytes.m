function check_result_bytes(bytes, what, identifier)
%CHECK_RESULT_BYTES  Refuses a result of BYTES bytes that no study file can
%   hold. Results are saved uncompressed as MATLAB's version 6 MAT file,
%   which MATLAB, Octave and other readers of the format load at the speed
%   of the disk, and which holds at most 2^31 bytes in one variable (the
%   result r is one). WHAT names the result ('The result of cases 1..50').
%   The error (IDENTIFIER, feedersweep:study:outputTooLarge by default)
%   names the ways out: slices, or fewer outputs kept whole.
if nargin < 3
    identifier = 'feedersweep:study:outputTooLarge';
end
mostBytes = 2^31 - 2^20;  % the format's 2^31 per variable, less room for its tags and field names
if bytes > mostBytes
    error(identifier, ['%s takes about %.2f GB, more than the %.0f MB a study file holds; run the study ', ...
          'in slices (''Slice'', [k K] with K of %d or more, each slice saved on its own) or keep fewer ', ...
          'outputs whole (''Keep'')'], what, bytes / 1e9, mostBytes / 2^20, ceil(bytes / mostBytes));
end
end
