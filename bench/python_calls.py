#!/usr/bin/python3
"""Python's call against the oct-file's: feedersweep.solve and Octave's
feedersweep on the same cases, timed in turns in one run.

    build/python-venv/bin/python bench/python_calls.py [ROUNDS [OCTAVE_MODULE_DIR]]

(tools/test-python makes build/python-venv; the oct-file is
build/linux/octave by default.) An Octave child process holds the
oct-file and the same inputs, read from the files this script writes; the
two take turns, round by round (an Octave process of its own each round,
the first of the pair alternating), each timing its own calls
(perf_counter in Python, tic/toc in Octave) over a batch of calls long
enough to time. For n = 0, 1, 100
and 2,000 day cases (complex loads and start voltages, one start per
case), one output (S) and five: microseconds per call, the lowest of the
rounds, and Python's time over Octave's (the lowest against the lowest,
and the median of each round's own ratio).
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import feedersweep

ROOT = Path(__file__).resolve().parents[1]
COUNTS = (0, 1, 100, 2000)
OUTPUTS = (1, 5)

OCTAVE_SIDE = r"""
addpath(getenv('FEEDERSWEEP_BENCH_MODULE'));
folder = getenv('FEEDERSWEEP_BENCH_FOLDER');
fid = fopen(fullfile(folder, 'Z.bin')); Zraw = fread(fid, Inf, 'double'); fclose(fid);
Z = complex(Zraw(1:2:end), Zraw(2:2:end));
plan = sscanf(getenv('FEEDERSWEEP_BENCH_PLAN'), '%d');
for p = 1:3:numel(plan)
  [n, outputs, calls] = deal(plan(p), plan(p + 1), plan(p + 2));
  fid = fopen(fullfile(folder, sprintf('cases%d.bin', n))); raw = fread(fid, Inf, 'double'); fclose(fid);
  loads = reshape(complex(raw(1:2:35 * 2 * n), raw(2:2:35 * 2 * n)), 35, n);
  V0 = reshape(complex(raw(35 * 2 * n + 1:2:end), raw(35 * 2 * n + 2:2:end)), 35, n);
  clear raw
  if outputs == 1
    feedersweep(Z, [], loads, V0, n);  % warm
    started = tic;
    for k = 1:calls
      S = feedersweep(Z, [], loads, V0, n);
    end
  else
    [S, V, I, passes, change] = feedersweep(Z, [], loads, V0, n);
    started = tic;
    for k = 1:calls
      [S, V, I, passes, change] = feedersweep(Z, [], loads, V0, n);
    end
  end
  printf('%.6f\n', toc(started) / calls * 1e6);
  fflush(stdout);
end
"""


def day_cases(n, rng):
    """n day cases of an illustrative feeder: loads of 30-280 kVA at power
    factors 0.85-0.98 on every node but the source, scaled by the hour's
    level (0.4-1), each started flat at 12.66 kV."""
    base = rng.uniform(30e3, 280e3, 35) * (rng.uniform(0.85, 0.98, 35) + 0.3j)
    base[0] = 0
    levels = 0.4 + 0.6 * rng.random(n)
    loads = np.ascontiguousarray(levels[:, None] * base[None, :])
    return loads, np.full((n, 35), 12660.0 + 0j)


def calls_for(n):
    return {0: 20000, 1: 20000, 100: 2000, 2000: 200}[n]


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    module_dir = Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "build" / "linux" / "octave"
    if not (module_dir / "feedersweep.oct").is_file():
        sys.exit(f"no oct-file in {module_dir}: cmake --build --preset linux")
    rng = np.random.default_rng(2027)
    Z = (0.2 + 1.1 * rng.random(34)) * (1 + 0.8j)
    with tempfile.TemporaryDirectory() as folder:
        Z.tofile(os.path.join(folder, "Z.bin"))
        inputs = {}
        for n in COUNTS:
            loads, V0 = day_cases(n, rng)
            np.concatenate([loads.reshape(-1), V0.reshape(-1)]).tofile(os.path.join(folder, f"cases{n}.bin"))
            inputs[n] = (loads, V0)
        environment = dict(os.environ, FEEDERSWEEP_BENCH_MODULE=str(module_dir), FEEDERSWEEP_BENCH_FOLDER=folder)

        def octave_round(plan):
            environment["FEEDERSWEEP_BENCH_PLAN"] = " ".join(f"{n} {k} {calls_for(n)}" for n, k in plan)
            done = subprocess.run(["octave-cli", "--no-history", "--no-init-file", "--quiet", "--eval", OCTAVE_SIDE],
                                  capture_output=True, text=True, env=environment, check=True)
            return [float(v) for v in done.stdout.split()]

        def python_call(n, outputs, calls):
            loads, V0 = inputs[n]
            names = ("S",) if outputs == 1 else feedersweep.output_names
            feedersweep.solve(Z, loads, V0, n, outputs=names)  # warm
            started = time.perf_counter()
            for _ in range(calls):
                feedersweep.solve(Z, loads, V0, n, outputs=names)
            return (time.perf_counter() - started) / calls * 1e6

        times = {(n, k): ([], []) for n in COUNTS for k in OUTPUTS}
        plan = list(times)
        for round in range(rounds):
            turns = ["python", "octave"] if round % 2 == 0 else ["octave", "python"]
            for turn in turns:
                if turn == "python":
                    for n, outputs in plan:
                        times[n, outputs][0].append(python_call(n, outputs, calls_for(n)))
                else:
                    for key, value in zip(plan, octave_round(plan)):
                        times[key][1].append(value)
    print(f"{'cases':>6} {'outputs':>7} {'Python µs':>10} {'oct-file µs':>12} {'ratio':>6} {'median ratio':>12}")
    for (n, outputs), (python, oct_file) in times.items():
        ratio = statistics.median(p / o for p, o in zip(python, oct_file))
        print(f"{n:>6} {outputs:>7} {min(python):>10.2f} {min(oct_file):>12.2f} {min(python) / min(oct_file):>6.2f} "
              f"{ratio:>12.2f}")


if __name__ == "__main__":
    main()
