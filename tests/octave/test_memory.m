function cases = test_memory()
% Repeated calls release everything they take.
cases = {@repeated_calls_do_not_grow_the_process};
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
