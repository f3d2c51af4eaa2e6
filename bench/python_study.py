#!/usr/bin/python3
"""Python's study against Octave's: feedersweep.study and feedersweep_study
on the same million cases given as arrays, on one thread and on all, timed
in turns in one run.

    build/python-venv/bin/python bench/python_study.py [ROUNDS [OCTAVE_MODULE_DIR]]

(tools/test-python makes build/python-venv; the oct-files and the study
functions are build/linux/octave by default.) The cases: a day's loads of
an illustrative feeder (30-280 kVA per node, power factors 0.85-0.98) at a
level drawn per case, 35 x 1,000,000 complex, one start voltage for every
case; both sides read the same bytes (Octave from the file this script
writes). Each round, for 1 thread and for all, each side runs in turn (the
first of the pair alternating; Octave in a process of its own, which reads
the arrays first): a warm-up study of the first 100,000 cases, untimed
(the pool started, the allocator's arenas grown), then the study of all the
cases, timed by its host (perf_counter, tic/toc) from the call to the
result. Prints each turn, then per thread count the median seconds of each
side and the median of the rounds' own ratios, Python's time over Octave's.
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
CASES = 1_000_000
WARM_CASES = 100_000

OCTAVE_SIDE = r"""
addpath(getenv('FEEDERSWEEP_BENCH_MODULE'));
folder = getenv('FEEDERSWEEP_BENCH_FOLDER');
threads = str2double(getenv('FEEDERSWEEP_BENCH_THREADS'));
n = str2double(getenv('FEEDERSWEEP_BENCH_CASES'));
warm = str2double(getenv('FEEDERSWEEP_BENCH_WARM'));
fid = fopen(fullfile(folder, 'Z.bin')); raw = fread(fid, Inf, 'double'); fclose(fid);
Z = complex(raw(1:2:end), raw(2:2:end));
fid = fopen(fullfile(folder, 'V0.bin')); raw = fread(fid, Inf, 'double'); fclose(fid);
V0 = complex(raw(1:2:end), raw(2:2:end));
fid = fopen(fullfile(folder, 'loads.bin')); raw = fread(fid, Inf, 'double'); fclose(fid);
loads = reshape(complex(raw(1:2:end), raw(2:2:end)), 35, n);
clear raw
feedersweep_study(Z, loads(:, 1:warm), V0, warm, 'Threads', threads, 'Progress', false);
started = tic;
r = feedersweep_study(Z, loads, V0, n, 'Threads', threads, 'Progress', false);
seconds = toc(started);
fid = fopen(fullfile(folder, 'figures.bin'), 'w'); fwrite(fid, [r.minVoltage r.passes], 'double'); fclose(fid);
printf('%.4f\n', seconds);
"""


def day_cases(n, rng):
    base = rng.uniform(30e3, 280e3, 35) * (rng.uniform(0.85, 0.98, 35) + 0.3j)
    base[0] = 0
    levels = 0.4 + 0.6 * rng.random(n)
    return np.ascontiguousarray(levels[:, None] * base[None, :])


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    module_dir = Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "build" / "linux" / "octave"
    if not (module_dir / "feedersweep_engine.oct").is_file():
        sys.exit(f"no engine oct-file in {module_dir}: cmake --build --preset linux")
    rng = np.random.default_rng(2027)
    Z = (0.2 + 1.1 * rng.random(34)) * (1 + 0.8j)
    loads = day_cases(CASES, rng)
    V0 = np.full(35, 12660.0 + 0j)
    print(f"{os.cpu_count()} hardware threads, "
          f"{next(l for l in open('/proc/cpuinfo') if l.startswith('model name')).split(':')[1].strip()}, "
          f"{time.strftime('%Y-%m-%d', time.gmtime())}")
    with tempfile.TemporaryDirectory() as folder:
        Z.tofile(os.path.join(folder, "Z.bin"))
        V0.tofile(os.path.join(folder, "V0.bin"))
        loads.tofile(os.path.join(folder, "loads.bin"))  # one case per row: Octave's 35 x n, column by column
        environment = dict(os.environ, FEEDERSWEEP_BENCH_MODULE=str(module_dir), FEEDERSWEEP_BENCH_FOLDER=folder,
                           FEEDERSWEEP_BENCH_CASES=str(CASES), FEEDERSWEEP_BENCH_WARM=str(WARM_CASES))

        def octave_turn(threads):
            environment["FEEDERSWEEP_BENCH_THREADS"] = str(threads)
            done = subprocess.run(["octave-cli", "--no-history", "--no-init-file", "--quiet", "--eval", OCTAVE_SIDE],
                                  capture_output=True, text=True, env=environment, check=True)
            figures = np.fromfile(os.path.join(folder, "figures.bin"), dtype=np.float64)
            return float(done.stdout), figures.tobytes()

        def python_turn(threads):
            feedersweep.study(Z, loads[:WARM_CASES], V0, WARM_CASES, threads=threads)
            started = time.perf_counter()
            r = feedersweep.study(Z, loads, V0, CASES, threads=threads)
            seconds = time.perf_counter() - started
            return seconds, np.concatenate([r.min_voltage, r.passes]).tobytes()

        times = {(threads, side): [] for threads in (1, 0) for side in ("python", "octave")}
        figures = []  # each turn's minimum voltages and passes, to be the same bits
        for round in range(rounds):
            for threads in (1, 0):
                sides = ("python", "octave") if round % 2 == 0 else ("octave", "python")
                for side in sides:
                    seconds, bits = (python_turn if side == "python" else octave_turn)(threads)
                    times[threads, side].append(seconds)
                    figures.append(bits)
                    same = "the same figures" if bits == figures[0] else "OTHER FIGURES"
                    print(f"round {round + 1}, threads {threads or 'all'}: {side} {seconds:.3f} s ({same})",
                          flush=True)
    for threads in (1, 0):
        python, octave = times[threads, "python"], times[threads, "octave"]
        ratio = statistics.median(p / o for p, o in zip(python, octave))
        print(f"threads {threads or 'all'}: median {statistics.median(python):.3f} s Python, "
              f"{statistics.median(octave):.3f} s Octave; Python / Octave {ratio:.2f} (median of the rounds)")


if __name__ == "__main__":
    main()
