"""The study file's cost from Python against Octave's own: a million-case
result (a plan's study, its figures alone) saved by feedersweep.save
(written beside its name, synced, read back, renamed) and loaded by
feedersweep.load, against Octave's save -v6 (no sync, no check) and load of
the same result, in alternating turns; each turn's Octave process loads
Python's file first, so both save the same bytes. Each Python save's file
is checked to load back to the bit.
    /usr/bin/python3 bench/python_file.py MODULE_DIR [ROUNDS [FOLDER]]
MODULE_DIR holds feedersweep_engine.oct; FOLDER (default a fresh one under
the system's temporary folder) is where the files go."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

import feedersweep

module_dir = sys.argv[1]
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
folder = tempfile.mkdtemp(dir=sys.argv[3] if len(sys.argv) > 3 else None)
n = 1_000_000
rng = np.random.default_rng(1)
Z = (0.25 + 0.2j) * (1 + rng.random(34))
peak = rng.uniform(30e3, 280e3, 35) * (rng.uniform(0.85, 0.98, 35) + 0.3j)
peak[0] = 0
plan = {"base": peak, "Profile": 0.4 + 0.6 * np.sin(np.pi * np.arange(24) / 23), "Cycle": True,
        "Spread": (0.9, 1.1), "Seed": 1, "Add": []}
result = feedersweep.study(Z, plan, np.full(35, 12660.0), n)
mine = os.path.join(folder, "python.mat")
theirs = os.path.join(folder, "octave.mat")
octave = f"""
addpath('{module_dir}');
x = load('{mine}');
r = x.r;
tic; save('-v6', '{theirs}', 'r'); saved = toc;
tic; y = load('{theirs}'); loaded = toc;
printf('%.6f %.6f\\n', saved, loaded);
"""
times = {"python save": [], "python load": [], "octave save": [], "octave load": []}
try:
    for turn in range(rounds):
        started = time.perf_counter()
        feedersweep.save(result, mine)
        times["python save"].append(time.perf_counter() - started)
        started = time.perf_counter()
        back = feedersweep.load(mine)
        times["python load"].append(time.perf_counter() - started)
        assert back.losses.tobytes() == result.losses.tobytes() and back.settled.tobytes() == result.settled.tobytes()
        done = subprocess.run(["octave-cli", "--no-history", "--no-init-file", "--quiet", "--eval", octave],
                              capture_output=True, text=True, check=True)
        saved, loaded = (float(x) for x in done.stdout.split()[-2:])
        times["octave save"].append(saved)
        times["octave load"].append(loaded)
    size = os.path.getsize(mine)
    print(f"{n} cases, a file of {size / 1e6:.1f} MB (Octave's: {os.path.getsize(theirs) / 1e6:.1f} MB), "
          f"{rounds} rounds in turns, medians:")
    median = {name: float(np.median(values)) for name, values in times.items()}
    for name, value in median.items():
        print(f"  {name:12s} {value * 1e3:8.1f} ms  ({size / value / 1e9:.2f} GB/s)")
    print(f"  save: Python {median['octave save'] / median['python save']:.2f} times Octave's speed; "
          f"load: {median['octave load'] / median['python load']:.2f} times")
finally:
    shutil.rmtree(folder)
