function cases = test_batch()
% Large batches, and a case the feeder cannot carry.
cases = {@a_year_in_one_call, @an_overloaded_case_returns_silently, @any_thread_count_gives_the_same_results, ...
         @one_start_vector_serves_every_case};
end

function a_year_in_one_call()
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs(feeder.yearLevel);
[S, V, I, passes, change] = feedersweep(Z, [], loads, V0, 8760);
sizes = {size(S), size(V), size(I), size(passes), size(change)};
check_that(isequal(sizes, {[35 8760], [35 8760], [34 8760], [1 8760], [1 8760]}), 'sizes of the year''s outputs');
check_that(all(isfinite(S(:))) && all(isfinite(V(:))) && all(isfinite(I(:))), 'non-finite results in the year');
check_that(all(change < 1e-9), 'hours of the year did not settle: %s', mat2str(find(~(change < 1e-9))));
% Every column is the case on its own.
for hour = [1 19 2000 4381 8760]
    alone = call_feedersweep(5, {Z, [], loads(:, hour), V0(:, hour), 1});
    inYear = {S(:, hour), V(:, hour), I(:, hour), passes(hour), change(hour)};
    for k = 1:5
        check_same(alone{k}, inYear{k}, sprintf('hour %d alone, output %d', hour, k));
    end
end
end

function an_overloaded_case_returns_silently()
[Z, loads, V0] = sample_inputs(12);
lastwarn('');
[S, V, I, passes, change] = feedersweep(Z, [], loads, V0, 1);
[message, identifier] = lastwarn();
check_that(isempty(message) && isempty(identifier), 'the call warned: %s', message);
sizes = {size(S), size(V), size(I), size(passes), size(change)};
check_that(isequal(sizes, {[35 1], [35 1], [34 1], [1 1], [1 1]}), 'sizes of the overloaded case''s outputs');
check_that(passes == 100 && change > 1, 'overloaded case: %d passes, change %g V', passes, change);
end

function any_thread_count_gives_the_same_results()
feeder = fixture_feeder();
levels = [feeder.yearLevel(1:997), 12, 3.25];
[Z, loads, V0] = sample_inputs(levels);
n = numel(levels);
one = call_feedersweep(5, {Z, [], loads, V0, n});
for threads = [0 2 7]
    many = call_feedersweep(5, {Z, [], loads, V0, n, threads});
    for k = 1:5
        check_same(many{k}, one{k}, sprintf('%d threads, output %d', threads, k));
    end
end
end

function one_start_vector_serves_every_case()
feeder = fixture_feeder();
[Z, loads] = sample_inputs(feeder.yearLevel(1:500));
start = feeder.sourceVoltage * (1 - 0.002 * (0:34).') .* exp(-0.01i * (0:34).');
repeated = call_feedersweep(5, {Z, [], loads, repmat(start, 1, 500), 500, 3});
for shape = {start, start.'}
    shared = call_feedersweep(5, {Z, [], loads, shape{1}, 500, 3});
    for k = 1:5
        check_same(shared{k}, repeated{k}, sprintf('%d x %d start vector, output %d', size(shape{1}), k));
    end
end
end
