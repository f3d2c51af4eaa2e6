function figureHandle = picture_figure(width, height)
%PICTURE_FIGURE  An invisible figure of WIDTH x HEIGHT inches for a picture
%   the examples write with SAVE_PICTURE; without a display, Octave renders
%   it with gnuplot.
if exist('OCTAVE_VERSION', 'builtin') ~= 0 && isempty(getenv('DISPLAY'))
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
end
figureHandle = figure('visible', 'off', 'paperunits', 'inches', 'paperposition', [0 0 width height]);
end
