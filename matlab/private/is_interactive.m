function interactive = is_interactive()
% Whether a person is likely watching: the MATLAB desktop, Octave's GUI, or
% Octave at a terminal prompt (not running code given with --eval).
if exist('OCTAVE_VERSION', 'builtin') == 0
    interactive = usejava('desktop');
    return
end
interactive = isguirunning();
if ~interactive && ~any(strcmp(argv(), '--eval'))
    interactive = is_terminal(0) && is_terminal(1);
end
end
