function rewrite = rewrites_lines()
% Whether the output shows a rewritten line as one: the MATLAB desktop,
% Octave's GUI, or a terminal; a log file or a pipe gets plain lines.
if exist('OCTAVE_VERSION', 'builtin') == 0
    rewrite = usejava('desktop');
    return
end
rewrite = isguirunning() || is_terminal(1);
end
