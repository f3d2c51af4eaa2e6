function name = literal_name(name)
%LITERAL_NAME  A file name as save and load read it: a name that begins with
%   '-' (say '-v7' or '--help') is theirs to read as an option, so it is
%   given from the current folder, './-v7', which names the same file.
if strncmp(name, '-', 1)
    name = ['.' filesep name];
end
end
