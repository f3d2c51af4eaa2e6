function cases = test_threads()
% The module's worker threads: kept between calls that use them, ended when
% the module is cleared, and started again by a call after that.
cases = {@clear_ends_the_threads_and_a_call_after_it_works, @one_thread_starts_none};
end

function clear_ends_the_threads_and_a_call_after_it_works()
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs(feeder.yearLevel(1:2000));
clear('feedersweep');  % whatever earlier cases left running
before = process_threads();
[S, V, I] = feedersweep(Z, [], loads, V0, 2000, 4);
check_that(process_threads() >= before + 3, 'four threads asked for, %d threads beside the host''s %d', ...
           process_threads() - before, before);
[S2, V2, I2] = feedersweep(Z, [], loads, V0, 2000, 4);  % the same workers again
clear('feedersweep');
check_that(process_threads(before) == before, 'after clear: %d threads, %d before the first call', ...
           process_threads(), before);
[S3, V3, I3] = feedersweep(Z, [], loads, V0, 2000, 4);
clear('feedersweep');
check_that(process_threads(before) == before, 'after the second clear: %d threads, %d before', ...
           process_threads(), before);
outputs = {S, V, I};
again = {S2, V2, I2; S3, V3, I3};
for k = 1:3
    check_same(again{1, k}, outputs{k}, sprintf('output %d, second call', k));
    check_same(again{2, k}, outputs{k}, sprintf('output %d, after clear', k));
end
end

function one_thread_starts_none()
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs(feeder.yearLevel(1:2000));
clear('feedersweep');
before = process_threads();
feedersweep(Z, [], loads, V0, 2000);
feedersweep(Z, [], loads, V0, 2000, 1);
check_that(process_threads() == before, 'one thread asked for: %d threads, %d before', process_threads(), before);
end

function count = process_threads(waitingFor)
% Threads of this process, as the system lists them; with WAITINGFOR, counts
% again for up to about a second until the count is that (a thread that has
% been joined can stay listed while the system reaps it).
for tries = 1:1000
    count = numel(dir('/proc/self/task')) - 2;  % without . and ..
    if nargin == 0 || count == waitingFor
        return;
    end
    pause(0.001);
end
end
