% The peer: the same forward-backward sweep written as vectorized Octave code
% over all cases at once (one row per case), on a data file made by
% bench/write_cases. Prints the time per case; when the Octave build of the
% module is on the path (or its folder is given), times it on the same data
% and prints the ratio.
%   octave-cli bench/peer_sweep.m FILE COUNT [MODULE_DIR]
1;

function [S, V, I, passes] = vectorized_sweep(z, loads, starts)
  % Branches as parent -> child node numbers, counted from 1.
  parent = [1 2 2 2 4 4 4 4 4 5 5 5 5 5 5 5 5 5 19 19 19 19 19 19 19 20 20 20 20 20 20 20 20 20];
  child = [2 3 4 19 5 15 16 17 18 6 7 8 9 10 11 12 13 14 20 30 31 32 33 34 35 21 22 23 24 25 26 27 28 29];
  currentFactor = 0.577350269189626;
  dropFactor = 1.732050807568877;
  tolerance = 1e-15;
  count = rows(loads);
  Sw = loads; Vw = starts; Iw = zeros(count, 34);
  S = Sw; V = Vw; I = Iw;
  passes = zeros(count, 1);
  open = true(count, 1);
  for pass = 1:100
    Sb = Sw; Vb = Vw; Ib = Iw;
    Sw = loads;
    for b = 34:-1:1
      p = parent(b); c = child(b);
      Iw(:, b) = conj((currentFactor * Sw(:, c)) ./ Vw(:, c));
      loss = ((3 * Iw(:, b)) .* conj(Iw(:, b))) * z(b);
      Sw(:, p) = (Sw(:, p) + Sw(:, c)) + loss;
    end
    for b = 1:34
      Vw(:, child(b)) = Vw(:, parent(b)) - (dropFactor * Iw(:, b)) * z(b);
    end
    failed = any(abs(Sw - Sb) > tolerance, 2) | any(abs(Vw - Vb) > tolerance, 2) | any(abs(Iw - Ib) > tolerance, 2);
    ending = open & (~failed | pass == 100);
    S(ending, :) = Sw(ending, :); V(ending, :) = Vw(ending, :); I(ending, :) = Iw(ending, :);
    passes(ending) = pass;
    open = open & ~ending;
    if ~any(open)
      break;
    end
  end
end

args = argv();
file = args{1};
count = str2double(args{2});
handle = fopen(file, "r");
raw = fread(handle, Inf, "double");
fclose(handle);
z = raw(1:2:68) + 1i * raw(2:2:68);
values = 35 * count;
part = @(k) reshape(raw(68 + (k - 1) * values + (1:values)), 35, count);
loads = complex(part(1), part(2));
starts = complex(part(3), part(4));

tic;
[S, V, I, passes] = vectorized_sweep(z, loads.', starts.');
peer = toc / count;
printf("peer (vectorized Octave sweep): %d cases, %.1f passes per case, %.4f ms per case\n", count, mean(passes), peer * 1e3);

if numel(args) > 2
  if exist(args{3}, "dir")
    addpath(args{3});
  end
end
if exist("feedersweep") == 3
  feedersweep(z, [], loads, starts, count);  % load the module before timing
  module = Inf;
  for repetition = 1:5
    tic;
    [Sm, Vm, Im, passesm] = feedersweep(z, [], loads, starts, count);
    module = min(module, toc / count);
  end
  settled = passesm(:) < 100 & passes < 100;
  difference = max(max(abs(Vm(:, settled).' - V(settled, :)) ./ abs(V(settled, :))));
  printf("module (one thread): %.4f ms per case; peer / module = %.0f\n", module * 1e3, peer / module);
  for threads = [2 4 0]
    best = Inf;
    for repetition = 1:5
      tic;
      [Sm, Vm, Im] = feedersweep(z, [], loads, starts, count, threads);
      best = min(best, toc / count);
    end
    printf("module (threads input %d): %.4f ms per case, %.1f times one thread\n", threads, best * 1e3, module / best);
  end
  printf("largest relative voltage difference on cases both settle: %.2g\n", difference);
else
  printf("module not found on the Octave path (build/linux/octave/feedersweep.oct): peer figure only\n");
end
