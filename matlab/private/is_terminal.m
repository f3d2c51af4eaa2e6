function terminal = is_terminal(descriptor)
% Whether this process's file descriptor is a terminal (Linux's /proc).
[target, failed] = readlink(sprintf('/proc/self/fd/%d', descriptor));
terminal = failed == 0 && ~isempty(regexp(target, '^/dev/(pts/|tty)', 'once'));
end
