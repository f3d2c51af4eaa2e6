function expect_mapped_from(folder, libraries)
%EXPECT_MAPPED_FROM  Raises an error unless each shared library named in
%   the cell LIBRARIES is loaded into this process, and only from FOLDER.
maps = fileread('/proc/self/maps');
for k = 1:numel(libraries)
    paths = regexp(maps, ['(/\S*/' regexptranslate('escape', libraries{k}) ')\s'], 'tokens');
    paths = unique([paths{:}]);
    expected = fullfile(folder, libraries{k});
    if isempty(paths) || ~all(strcmp(paths, expected))
        error('expect_mapped_from:elsewhere', '%s is loaded from: %s; expected %s only.', libraries{k}, ...
              strjoin(paths, ', '), expected);
    end
end
fprintf('%s loaded from %s\n', strjoin(libraries, ' and '), folder);
end
