"""What the Python tests share: the installed package (never the source
tree's folder, which holds no compiled module), and the oct-file's answers
to the same calls, from one Octave run per session.

The oct-file is build/linux/octave (FEEDERSWEEP_OCTAVE_MODULE_DIR names
another folder); without it or octave-cli the tests that need it are
skipped, saying NOT RUN and why.
"""

import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import feedersweep

SOURCE = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent

if Path(feedersweep.__file__).resolve().is_relative_to(SOURCE / "python"):
    raise RuntimeError(f"feedersweep was imported from the source tree ({feedersweep.__file__}), "
                       "not from an installed package")


def read_array(file):
    """An array write_call.m wrote, in the module's layout: (columns, rows)
    C-ordered, so that row k is the Octave array's column k."""
    raw = np.fromfile(file, dtype=np.uint64)
    rows, columns, is_complex = (int(v) for v in raw[:3])
    data = raw[3:].view(np.complex128 if is_complex else np.float64)
    return data.reshape(columns, rows)


class OctaveRun:
    """Runs one generated Octave script against the oct-file: the calls'
    inputs and outputs as write_call.m writes them, and each refusal's
    identifier and message."""

    def __init__(self, folder, calls, refusals):
        self.folder = Path(folder)
        self.calls = calls
        self.refusals = refusals

    def script(self, module_dir):
        lines = [f"addpath('{SOURCE / 'tests' / 'octave'}');", f"addpath('{HERE}');",
                 f"addpath('{module_dir}');", "feeder = fixture_feeder();"]
        for k, (_, setup, inputs) in enumerate(self.calls):
            lines += [setup, f"write_call('{self.folder / f'call{k}'}', {inputs});"]
        refusals_file = self.folder / "refusals.txt"
        lines += ["[Z, loads, V0] = sample_inputs([0.4 1]);"]
        for _, inputs in self.refusals:
            lines.append(f"write_refusal('{refusals_file}', {inputs});")
        return "\n".join(lines) + "\n"

    def run(self, module_dir):
        script = self.folder / "octave_answers.m"
        script.write_text(self.script(module_dir))
        done = subprocess.run(["octave-cli", "--no-history", "--no-init-file", "--quiet", str(script)],
                              capture_output=True, text=True, timeout=600)
        if done.returncode != 0:
            raise RuntimeError(f"Octave failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
        lines = (self.folder / "refusals.txt").read_text().split("\n") if self.refusals else []
        self.refused = {what: (lines[2 * k], lines[2 * k + 1]) for k, (what, _) in enumerate(self.refusals)}

    def call(self, k):
        folder = self.folder / f"call{k}"
        n, threads = (float(v) for v in (folder / "call.txt").read_text().split())
        arrays = {name: read_array(folder / f"{name}.bin")
                  for name in ("Z", "loads", "V0", "S", "V", "I", "passes", "change")}
        return arrays, n, threads


def octave_module_dir():
    folder = Path(os.environ.get("FEEDERSWEEP_OCTAVE_MODULE_DIR", SOURCE / "build" / "linux" / "octave"))
    if shutil.which("octave-cli") is None:
        return None, "no octave-cli"
    if not (folder / "feedersweep.oct").is_file():
        return None, f"no oct-file {folder / 'feedersweep.oct'} (cmake --build --preset linux makes it)"
    return folder, None


@pytest.fixture(scope="session")
def octave(tmp_path_factory):
    """The oct-file's answers to every call of the tables of test_bits.py and
    test_refusals.py, made once."""
    from test_bits import CALLS
    from test_refusals import OCTAVE_REFUSALS
    folder, why = octave_module_dir()
    if folder is None:
        pytest.skip(f"NOT RUN: {why}")
    run = OctaveRun(tmp_path_factory.mktemp("octave"), CALLS, [(r[0], r[1]) for r in OCTAVE_REFUSALS])
    run.run(folder)
    return run
