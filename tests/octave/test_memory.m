function cases = test_memory()
% Repeated calls release everything they take.
cases = {@repeated_calls_do_not_grow_the_process, @repeated_large_calls_do_not_grow_the_process};
end

function repeated_calls_do_not_grow_the_process()
if ~exist('/proc/self/status', 'file')
    fprintf('      (no /proc/self/status here: memory not checked)\n');
    return
end
[Z, loads, V0] = sample_inputs(0.6);
short = loads(1:34);
% A first round lets the interpreter and the allocator reach their working
% size; after it, growth can only be what the calls keep.
call_repeatedly(1000, Z, loads, V0, short);
before = resident_kib();
call_repeatedly(10000, Z, loads, V0, short);
growth = resident_kib() - before;
% Each call's own storage is about 5 kB (five result vectors of the case
% and the outputs), so keeping it would add about 50 MB over 10,000 calls;
% 2 MB allows for the allocator's and the interpreter's own fluctuation.
check_that(growth < 2048, 'resident memory grew by %d KiB over 10,000 calls', growth);
end

% Large calls give their memory back too: a call's own storage is a few
% buffers per thread, and the outputs belong to the caller.
function repeated_large_calls_do_not_grow_the_process()
if ~exist('/proc/self/status', 'file') || ~isempty(getenv('FEEDERSWEEP_UNDER_VALGRIND'))
    fprintf('      (not checked here: needs /proc/self/status and a process at full speed)\n');
    return
end
feeder = fixture_feeder();
[Z, loads] = sample_inputs(repmat(feeder.yearLevel(1:1000), 1, 50));
V0 = complex(feeder.sourceVoltage * ones(35, 1));
for k = 1:3
    [S, V, I] = feedersweep(Z, [], loads, V0, 50000, 0); %#ok<ASGLU>
end
clear S V I
before = resident_kib();
for k = 1:20
    [S, V, I] = feedersweep(Z, [], loads, V0, 50000, 0); %#ok<ASGLU>
    clear S V I
end
growth = resident_kib() - before;
% One call's outputs are 83 MB; keeping any of them, or a block of the
% call's own of that size, would show many times over.
check_that(growth < 16384, 'resident memory grew by %d KiB over 20 calls of 50,000 cases', growth);
end

function call_repeatedly(count, Z, loads, V0, short)
for k = 1:count
    [S, V, I, passes, change] = feedersweep(Z, [], loads, V0, 1); %#ok<ASGLU>
    if mod(k, 10) == 0
        try
            feedersweep(Z, [], short, V0, 1);
        catch %#ok<CTCH>
        end
    end
end
end

function kib = resident_kib()
status = fileread('/proc/self/status');
field = regexp(status, 'VmRSS:\s*(\d+)\s*kB', 'tokens', 'once');
kib = str2double(field{1});
end
