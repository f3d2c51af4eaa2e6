function folder = own_folder(file, identifier)
%OWN_FOLDER  A new folder beside FILE that only this run writes in.
%   folder = OWN_FOLDER(file, identifier) makes FILE.partial-N, for the
%   first N from 1 whose name is free, and returns its name. mkdir fails or
%   reports an existing folder when another run made it first, so no two
%   runs ever share one; the name takes nothing from rand, which would
%   shift the caller's random stream. A folder that cannot be made is the
%   error IDENTIFIER, with the system's reason.
attempts = 1000;  % runs of one file name at once, crashed ones included
for attempt = 1:attempts
    folder = sprintf('%s.partial-%d', file, attempt);
    [made, message, messageId] = mkdir(folder);
    % Both hosts report an existing folder as made, with a message id.
    if made && isempty(messageId)
        return
    end
    if ~made && exist(folder, 'file') == 0
        error(identifier, 'Cannot make the folder %s: %s', folder, message);
    end
end
error(identifier, 'Cannot make a folder of its own beside %s: %s.partial-1 to -%d all exist.', file, file, ...
      attempts);
end
