function save_picture(figureHandle, pictureFile)
%SAVE_PICTURE  Writes the figure to the PNG file PICTUREFILE (making its
%   folder when needed), closes it and prints the file's name.
pictureFolder = fileparts(pictureFile);
if ~isempty(pictureFolder) && ~exist(pictureFolder, 'dir')
    mkdir(pictureFolder);
end
print(figureHandle, pictureFile, '-dpng', '-r100');
close(figureHandle);
fprintf('\nPicture: %s\n', pictureFile);
end
