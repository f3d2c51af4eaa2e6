function save_picture(figureHandle, pictureFile)
%SAVE_PICTURE  Writes the figure to the PNG file PICTUREFILE (making its
%   folder when needed), closes it and prints the file's name.
pictureFolder = fileparts(pictureFile);
if ~isempty(pictureFolder) && ~exist(pictureFolder, 'dir')
    mkdir(pictureFolder);
end
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    print_in_octave(figureHandle, pictureFile);
else
    print(figureHandle, pictureFile, '-dpng', '-r100');
end
close(figureHandle);
fprintf('\nPicture: %s\n', pictureFile);
end

function print_in_octave(figureHandle, pictureFile)
% Octave's print hands the picture's name, and that of a temporary file
% under TMPDIR, to a shell (ghostscript's command line): it is given only
% relative names of its own, in a folder made for it beside the picture,
% and the picture is renamed into place.
pictureFolder = fileparts(pictureFile);
if isempty(pictureFolder)
    pictureFolder = '.';
end
folder = tempname(pictureFolder, 'picture-');
[made, message] = mkdir(folder);
if ~made
    error('save_picture:folder', 'Cannot make the folder %s: %s', folder, message);
end
previous = pwd();
savedTemporary = getenv('TMPDIR');
cd(folder);
setenv('TMPDIR', '.');
restore = onCleanup(@() restore_and_remove(previous, savedTemporary, folder)); %#ok<NASGU>
print(figureHandle, 'picture.png', '-dpng', '-r100');
cd(previous);
[failed, message] = rename(fullfile(folder, 'picture.png'), pictureFile);
if failed
    error('save_picture:rename', 'Cannot write %s: %s', pictureFile, message);
end
end

function restore_and_remove(previous, savedTemporary, folder)
% The caller's folder and TMPDIR as they were, whatever ended the print,
% and this picture's folder gone, by its exact names.
cd(previous);
if isempty(savedTemporary)
    unsetenv('TMPDIR');
else
    setenv('TMPDIR', savedTemporary);
end
left = fullfile(folder, 'picture.png');
if exist(left, 'file')
    unlink(left);
end
removed = rmdir(folder); %#ok<NASGU>
end
