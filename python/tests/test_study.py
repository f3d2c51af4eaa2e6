"""feedersweep.study: its figures against an oracle of NumPy over solve's S
and V, the same bits for any threads and chunk size, the engine's progress
lines, feedersweep_study's figures in Octave bit for bit, and Ctrl-C
between chunks."""

import os
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import feedersweep
from conftest import SOURCE, octave_module_dir

rng = np.random.default_rng(11)
Z = (0.25 + 0.2j) * (1 + rng.random(34))
# A day of an illustrative feeder: 30-280 kVA at power factors 0.85-0.98
# on every node but the source, scaled by the hour's level.
PEAK = rng.uniform(30e3, 280e3, 35) * (rng.uniform(0.85, 0.98, 35) + 0.3j)
PEAK[0] = 0
SOURCE_VOLTAGE = 12660.0  # V line to line


def day(n, seed):
    levels = 0.3 + 0.7 * np.random.default_rng(seed).random(n)
    return np.ascontiguousarray(levels[:, None] * PEAK[None, :])


def unsettled_and_nan(loads, V0):
    """Case 3 at twenty times the peak, which never settles; case 6 started
    at zero on node 7, which gives NaN. V0 becomes one start per case."""
    loads = loads.copy()
    loads[2] = 20 * PEAK
    V0 = np.tile(V0, (loads.shape[0], 1)) if V0.ndim == 1 else V0.copy()
    V0[5, 7] = 0
    return loads, V0


LOADS = day(50, 1)
FLAT = np.full(35, SOURCE_VOLTAGE + 0j)
HARD_LOADS, HARD_V0 = unsettled_and_nan(LOADS, FLAT)
RAISED = (1.02 * SOURCE_VOLTAGE) * np.exp(1j * np.linspace(0, 0.01, 35))

# name, loads, V0, the study's options. Loads and V0 one case per row (the
# oracle's layout) unless the row says otherwise.
STUDIES = [
    ("array loads, one start for every case", LOADS, FLAT, {}),
    ("one case per column, Fortran-ordered, a start per case", np.asfortranarray(LOADS.T),
     np.asfortranarray(np.tile(RAISED, (50, 1)).T), {}),
    ("a case that does not settle and a NaN case", HARD_LOADS, HARD_V0, {"keep": ("S", "V", "I")}),
    ("real loads and start, a base voltage and a narrow band", LOADS.real.copy(), FLAT.real.copy(),
     {"base_voltage": 12500.0, "band": (0.97, 1.01)}),
    ("a (35, n) of NumPy's order, copied", np.ascontiguousarray(LOADS.T), RAISED, {"keep": "V"}),
    ("a start (35, 1) for every case", LOADS, FLAT[:, None], {}),
    ("one case", LOADS[:1], FLAT, {"keep": "SI"}),
]


def as_rows(array, n):
    """A study's loads or V0 as solve takes them, one case per row."""
    if array.ndim == 1 or array.shape == (35, 1):
        return array.reshape(-1)
    return array if array.shape[1] == 35 and array.flags.c_contiguous else np.ascontiguousarray(array.T)


def oracle(loads, V0, n, base_voltage=None, band=(0.95, 1.05)):
    """The study's figures from solve's outputs, in NumPy: magnitudes by
    hypot, the first node of an extreme, the loads summed in node order."""
    loads, V0 = as_rows(loads, n), as_rows(V0, n)
    r = feedersweep.solve(Z, loads, V0, n)
    V, S = r.V, r.S
    base = np.full(n, base_voltage) if base_voltage else np.hypot(V[:, 0].real, V[:, 0].imag)
    per_unit = np.hypot(V.real, V.imag) / base[:, None]
    nan = np.isnan(per_unit).any(axis=1)
    load_nodes = per_unit[:, 1:]
    low, high = np.argmin(load_nodes, axis=1), np.argmax(load_nodes, axis=1)
    cases = np.arange(n)
    total = np.zeros(n, dtype=loads.dtype) + loads[:, 0]
    for node in range(1, 35):
        total = total + loads[:, node]
    losses = S[:, 0] - total if np.iscomplexobj(loads) else S[:, 0].real - total + 1j * S[:, 0].imag
    settled = r.change < 1e-6
    good = settled & ~nan

    def nodes(reduce):
        return reduce(per_unit[good], axis=0) if good.any() else np.full(35, np.nan)

    return {
        "passes": r.passes, "change": r.change, "settled": settled,
        "min_voltage": np.where(nan, np.nan, load_nodes[cases, low]),
        "min_voltage_node": np.where(nan, np.nan, low + 1.0),
        "max_voltage": np.where(nan, np.nan, load_nodes[cases, high]),
        "max_voltage_node": np.where(nan, np.nan, high + 1.0),
        "source_power": S[:, 0], "losses": losses,
        "node_min_voltage": nodes(np.min), "node_max_voltage": nodes(np.max),
        "node_below_band": (per_unit[good] < band[0]).sum(axis=0).astype(float),
        "node_above_band": (per_unit[good] > band[1]).sum(axis=0).astype(float),
        "band": np.array(band, dtype=float), "unsettled": np.flatnonzero(~settled) + 1,
        "with_nan": np.flatnonzero(nan) + 1, "S": S, "V": V, "I": r.I,
    }


FIELDS = ("passes", "change", "settled", "min_voltage", "min_voltage_node", "max_voltage", "max_voltage_node",
          "source_power", "losses", "node_min_voltage", "node_max_voltage", "node_below_band", "node_above_band",
          "band", "unsettled", "with_nan")


def differences(result, want, names):
    """The fields whose bits differ, with the first difference."""
    found = []
    for name in names:
        got, expected = np.asarray(getattr(result, name)), np.asarray(want[name])
        if got.dtype != expected.dtype or got.shape != expected.shape:
            found.append(f"{name}: {got.dtype} {got.shape} against {expected.dtype} {expected.shape}")
        elif got.tobytes() != expected.tobytes():
            a = got.reshape(-1).view(np.uint8).reshape(got.size, -1)
            b = expected.reshape(-1).view(np.uint8).reshape(expected.size, -1)
            k = int(np.flatnonzero((a != b).any(axis=1))[0])
            found.append(f"{name}[{k}]: {got.reshape(-1)[k]!r} against {expected.reshape(-1)[k]!r}")
    return found


@pytest.mark.parametrize("row", STUDIES, ids=[s[0] for s in STUDIES])
def test_the_figures_are_the_oracles(row):
    _, loads, V0, options = row
    n = max(loads.shape) if loads.ndim == 2 else 1
    if loads.shape == (1, 35):
        n = 1
    result = feedersweep.study(Z, loads, V0, n, threads=1, chunk_size=16, **options)
    want = oracle(loads, V0, n, options.get("base_voltage"), options.get("band", (0.95, 1.05)))
    kept = tuple(k for k in "SVI" if k in "".join(options.get("keep", ())))
    assert differences(result, want, FIELDS + kept) == []
    assert all(getattr(result, k) is None for k in "SVI" if k not in kept)
    assert (result.cases, result.total_cases) == ((1, n), n)
    if row is STUDIES[2]:
        assert list(result.unsettled) == [3, 6] and list(result.with_nan) == [6], "the hard cases are not so"


@pytest.mark.parametrize("threads, chunk_size", [(0, 7), (0, 1000), (1, 1000), (3, 1)])
def test_the_same_bits_for_any_threads_and_chunk_size(threads, chunk_size):
    loads, V0 = unsettled_and_nan(day(3000, 2), FLAT)
    one = feedersweep.study(Z, loads, V0, 3000, threads=1, chunk_size=7, keep="SVI")
    other = feedersweep.study(Z, loads, V0, 3000, threads=threads, chunk_size=chunk_size, keep="SVI")
    assert differences(other, {name: getattr(one, name) for name in FIELDS + ("S", "V", "I")},
                       FIELDS + ("S", "V", "I")) == []


def test_no_cases():
    result = feedersweep.study(Z, np.zeros((0, 35)), FLAT, 0, keep="S")
    assert [getattr(result, name).shape for name in FIELDS] == [(0,)] * 9 + [(35,)] * 4 + [(2,), (0,), (0,)]
    assert np.isnan(result.node_min_voltage).all() and not result.node_below_band.any()
    assert result.S.shape == (0, 35) and result.cases == (1, 0)


class Terminal:
    """sys.stdout as a terminal shows it: the study rewrites one line."""

    def __init__(self):
        self.text = ""

    def write(self, text):
        self.text += text

    def flush(self):
        pass

    def isatty(self):
        return True


def test_progress_prints_the_engines_lines(capsys, monkeypatch):
    loads = day(500, 3)
    feedersweep.study(Z, loads, FLAT, 500, threads=1, chunk_size=100, progress=True)
    lines = capsys.readouterr().out.split("\n")
    # A log's: the first chunk's line, then (within 30 s) the last.
    assert [line.split(" cases")[0] for line in lines] == ["feedersweep_study: 100 of 500",
                                                          "feedersweep_study: 500 of 500", ""], lines
    assert lines[1].startswith("feedersweep_study: 500 of 500 cases (100%), ") and lines[1].endswith(" s left")
    feedersweep.study(Z, loads, FLAT, 500, chunk_size=100)
    assert capsys.readouterr().out == ""
    terminal = Terminal()
    monkeypatch.setattr(sys, "stdout", terminal)
    feedersweep.study(Z, loads, FLAT, 500, threads=1, chunk_size=100, progress=True)
    # The first line, then each next one written over the last (a quarter
    # second apart at least), the line ended once the study is done.
    shown = re.split("\b+", terminal.text)
    rubbed = [len(run) for run in re.findall("\b+", terminal.text)]
    assert rubbed == [len(line) for line in shown[:-1]], terminal.text
    assert shown[0].startswith("feedersweep_study: 100 of 500 cases")
    assert shown[-1].startswith("feedersweep_study: 500 of 500 cases") and shown[-1].endswith(" s left\n")
    assert terminal.text.count("\n") == 1


def test_progress_on_a_daemon_thread_is_written_once_the_study_returns(capsys):
    import threading
    thread = threading.Thread(target=lambda: feedersweep.study(Z, day(500, 3), FLAT, 500, threads=1,
                                                               chunk_size=100, progress=True), daemon=True)
    thread.start()
    thread.join()
    assert capsys.readouterr().out.count("feedersweep_study: ") == 2


# A plan as the engine reads it: a day's profile cycled, a spread, and two
# kinds of unit (generation on four nodes with the sun's profile, loads
# anywhere); the same as feedersweep_cases makes of PLAN_IN_OCTAVE.
SUN = np.clip(np.sin(np.pi * (np.arange(24) - 6) / 12), 0, None)
LEVELS = 0.4 + 0.6 * np.sin(np.pi * np.arange(24) / 23)
PLAN = {"base": PEAK, "Profile": LEVELS, "Cycle": True, "Spread": (0.9, 1.1), "Seed": 7,
        "Add": [{"sign": -1, "PowerFactor": 1, "Units": [0, 3], "Nodes": [5, 10, 20, 30], "Size": [0, 4e5],
                 "Profile": SUN},
                {"sign": 1, "PowerFactor": 0.9, "Units": 2, "Nodes": np.arange(1, 35), "Size": [5e3, 2e4],
                 "Profile": None}]}
PLAN_IN_OCTAVE = ("[~, ~, loads] = feedersweep_cases(read_doubles(fullfile(here, 'base.bin')), "
                  "'Profile', read_doubles(fullfile(here, 'levels.bin')), 'Cycle', true, 'Spread', [0.9 1.1], "
                  "'Seed', 7, 'Add', {struct('Kind', 'generation', 'Size', [0 4e5], 'Nodes', [5 10 20 30], "
                  "'PowerFactor', 1, 'Units', [0 3], 'Profile', read_doubles(fullfile(here, 'sun.bin'))), "
                  "struct('Kind', 'load', 'Size', [5e3 2e4], 'Nodes', 1:34, 'PowerFactor', 0.9, 'Units', 2)});")


def plan_loads(plan, n):
    """The plan's loads as the engine makes them (its loads request), 35 x n."""
    from feedersweep import _feedersweep, _plan_value
    return _feedersweep._engine({"what": "loads", "first": 1.0, "count": float(n), "threads": 0.0},
                                _plan_value(plan))[0]


@pytest.mark.parametrize("options", [{"threads": 1}, {"threads": 0, "chunk_size": 13, "keep": "V"}])
def test_a_plans_study_is_the_study_of_its_loads(options):
    loads = plan_loads(PLAN, 500)
    assert loads.shape == (35, 500) and loads.flags.f_contiguous
    made = feedersweep.study(Z, PLAN, FLAT, 500, **options)
    given = feedersweep.study(Z, loads, FLAT, 500, **options)
    names = FIELDS + tuple(options.get("keep", ""))
    assert differences(made, {name: getattr(given, name) for name in names}, names) == []
    # Every case its own: the spread and the units drawn for it.
    assert len(np.unique(made.losses)) == 500


def test_the_interpreter_exits_with_a_daemon_thread_in_a_study():
    """The interpreter ends a daemon thread that waits for the lock as it
    exits: with studies on one still running, printing progress on all
    threads, the process exits cleanly."""
    program = textwrap.dedent("""
        import threading, numpy as np, feedersweep
        Z = np.full(34, 0.3 + 0.2j)
        base = np.full(35, 2e4 + 1e4j); base[0] = 0
        plan = {"base": base, "Profile": None, "Cycle": False, "Spread": [0.9, 1.1], "Seed": 1, "Add": []}
        started = threading.Event()
        def studies():
            while True:
                feedersweep.study(Z, plan, np.full(35, 12660.0), 2000, chunk_size=100, progress=True)
                started.set()
        threading.Thread(target=studies, daemon=True).start()
        started.wait()
        print("exiting")
    """)
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert "exiting" in done.stdout


# What, the study's call, the engine's identifier and a telling part of its
# message.
REFUSALS = [
    ("n negative", lambda: feedersweep.study(Z, LOADS, FLAT, -1), "feedersweep:study:n", "given -1."),
    ("n not whole", lambda: feedersweep.study(Z, LOADS, FLAT, 2.5), "feedersweep:study:n", "given 2.5."),
    ("n text", lambda: feedersweep.study(Z, LOADS, FLAT, "50"), "feedersweep:study:n", "given '50'."),
    ("n past 2^53, which a double would round to it", lambda: feedersweep.study(Z, LOADS, FLAT, 2 ** 53 + 1),
     "feedersweep:study:n", "from 0 to 2^53 for array or handle loads; given 9007199254740993."),
    ("n past a plan's last case", lambda: feedersweep.study(Z, {"base": PEAK}, FLAT, 2 ** 42 + 1),
     "feedersweep:study:n", "from 0 to 2^42 for a plan of feedersweep_cases"),
    # The options by the study's own rules, as feedersweep_study words them.
    ("threads -1", lambda: feedersweep.study(Z, LOADS, FLAT, 50, threads=-1), "feedersweep:study:Threads",
     "Option 'Threads' must be a whole number of 0 or more; given int -1."),
    ("a band in volts", lambda: feedersweep.study(Z, LOADS, FLAT, 50, band=(12027, 13293)), "feedersweep:study:Band",
     "not a voltage band in per unit"),
    ("chunks of no case", lambda: feedersweep.study(Z, LOADS, FLAT, 50, chunk_size=0), "feedersweep:study:ChunkSize",
     "given int 0."),
    ("loads of fewer cases than n", lambda: feedersweep.study(Z, LOADS, FLAT, 51), "feedersweep:engine:input",
     "not one of theirs"),
    ("keep naming another output", lambda: feedersweep.study(Z, LOADS, FLAT, 50, keep=("S", "Q")),
     "feedersweep:study:Keep", "Option 'Keep' must be a cell of distinct names among 'S', 'V' and 'I'"),
    ("loads of three dimensions", lambda: feedersweep.study(Z, LOADS.reshape(50, 35, 1), FLAT, 50),
     "feedersweep:engine:input", "not one of theirs"),
    # A handle's numbers only feedersweep_cases computes, chunk by chunk.
    ("a plan with a handle", lambda: feedersweep.study(Z, dict(PLAN, Profile=lambda cases: cases), FLAT, 50),
     "feedersweep:engine:input", "not one of theirs"),
    ("loads every other node", lambda: feedersweep.study(Z, np.tile(LOADS, 2)[:, ::2], FLAT, 50),
     "feedersweep:layout", "request['loads'] of shape (50, 35) must be Fortran-ordered, or C-ordered of 35 columns"),
    ("V0 big-endian", lambda: feedersweep.study(Z, LOADS, FLAT.astype(">c16"), 50), "feedersweep:layout",
     "request['V0'] of shape (35, 1) must be aligned and in the machine's byte order"),
]


@pytest.mark.parametrize("row", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_the_engines_refusals(row):
    _, call, identifier, words = row
    with pytest.raises(feedersweep.Error) as caught:
        call()
    assert caught.value.identifier == identifier and words in str(caught.value), str(caught.value)


def test_the_interpreter_lock_is_released_while_the_cases_are_solved():
    import threading
    import time
    stamps = []
    stop = threading.Event()

    def stamp():
        while not stop.is_set():
            stamps.append(time.perf_counter())

    plan = {"base": PEAK, "Profile": None, "Cycle": False, "Spread": None, "Seed": 0, "Add": []}
    other = threading.Thread(target=stamp)
    other.start()
    try:
        time.sleep(0.02)
        start = time.perf_counter()
        feedersweep.study(Z, plan, FLAT, 300000, threads=1, chunk_size=300000)  # one piece: no look at Ctrl-C
        end = time.perf_counter()
    finally:
        stop.set()
        other.join()
    third = (end - start) / 3
    assert third > 0.015, "the study was too short to tell"
    assert len([t for t in stamps if start + third < t < end - third]) > 1000


def test_ctrl_c_stops_the_study_between_chunks_and_the_session_goes_on():
    """SIGINT from a timer during a long study on one thread: the study stops
    at the end of a chunk with KeyboardInterrupt, noting how far it went; the
    next study gives its figures."""
    program = textwrap.dedent("""
        import os, signal, threading, numpy as np, feedersweep
        Z = np.full(34, 0.3 + 0.2j)
        base = np.full(35, 2e4 + 1e4j); base[0] = 0
        plan = {"base": base, "Profile": None, "Cycle": False, "Spread": [0.9, 1.1], "Seed": 1, "Add": []}
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            feedersweep.study(Z, plan, np.full(35, 12660.0), 30000000, threads=1, chunk_size=10000)
            print("not interrupted")
        except KeyboardInterrupt as stopped:
            print("interrupted:", getattr(stopped, "__notes__", ["no note"])[0])
        small = feedersweep.study(Z, plan, np.full(35, 12660.0), 1000, threads=0, chunk_size=64)
        again = feedersweep.study(Z, plan, np.full(35, 12660.0), 1000, threads=1)
        print("then", small.min_voltage.tobytes() == again.min_voltage.tobytes(), int(small.passes.min()))
    """)
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    first, then = done.stdout.split("\n")[:2]
    prefix = "interrupted: The study was interrupted after "
    assert first.startswith(prefix) and first.endswith(" of its 30000000 cases."), done.stdout
    solved = int(first[len(prefix):].split()[0])
    assert 0 < solved < 30000000 and solved % 10000 == 0, first
    assert then == "then True 2" or then.startswith("then True "), then


# The Octave side of the comparison: the same inputs through
# feedersweep_study, every figure written as the hex digits of its doubles.
OCTAVE_STUDIES = [
    ("array loads, all threads, chunks of 7", LOADS, FLAT, {"threads": 0, "chunk_size": 7}),
    ("a case that does not settle and a NaN case, S, V and I kept", HARD_LOADS, HARD_V0,
     {"threads": 1, "keep": ("S", "V", "I")}),
    ("real loads, a base voltage and a band", LOADS.real.copy(), FLAT.real.copy(),
     {"threads": 2, "base_voltage": 12500.0, "band": (0.97, 1.01), "chunk_size": 9}),
    ("a start per case, raised", day(2000, 4), np.tile(RAISED, (2000, 1)), {"threads": 0, "chunk_size": 333}),
    ("a plan of 600 cases", PLAN, FLAT, {"threads": 0, "chunk_size": 50, "keep": ("V",)}),
]

OCTAVE_SCRIPT = r"""
warning('off', 'all');
addpath(getenv('FEEDERSWEEP_OCTAVE_MODULE_DIR'));
folder = getenv('FEEDERSWEEP_STUDY_FOLDER');
studies = str2num(getenv('FEEDERSWEEP_STUDIES'));
function x = read_doubles(file)
  f = fopen(file); raw = fread(f, Inf, 'double'); fclose(f);
  shape = raw(1:2).'; is_complex = raw(3); raw = raw(4:end);
  if is_complex
    x = reshape(complex(raw(1:2:end), raw(2:2:end)), shape);
  else
    x = reshape(raw, shape);
  end
end
function write_hex(f, name, x)
  x = double(x(:));
  if iscomplex(x)
    x = reshape([real(x).'; imag(x).'], [], 1);
  end
  fprintf(f, '%s', name);
  if ~isempty(x)
    fprintf(f, ' %s', cellstr(num2hex(x)){:});
  end
  fprintf(f, '\n');
end
for k = 1:studies
  here = fullfile(folder, sprintf('study%d', k));
  Z = read_doubles(fullfile(here, 'Z.bin'));
  V0 = read_doubles(fullfile(here, 'V0.bin'));
  n = str2double(fileread(fullfile(here, 'n.txt')));
  % Array loads, or the plan's lines.
  if exist(fullfile(here, 'plan.m'), 'file')
    eval(fileread(fullfile(here, 'plan.m')));
  else
    loads = read_doubles(fullfile(here, 'loads.bin'));
  end
  options = eval(fileread(fullfile(here, 'options.m')));
  r = feedersweep_study(Z, loads, V0, n, 'Progress', false, options{:});
  f = fopen(fullfile(here, 'octave.txt'), 'w');
  names = {'passes', 'change', 'settled', 'minVoltage', 'minVoltageNode', 'maxVoltage', 'maxVoltageNode', ...
           'sourcePower', 'losses', 'nodeMinVoltage', 'nodeMaxVoltage', 'nodeBelowBand', 'nodeAboveBand', ...
           'band', 'unsettled', 'withNaN', 'cases', 'totalCases', 'S', 'V', 'I'};
  for j = 1:numel(names)
    if isfield(r, names{j})
      write_hex(f, names{j}, r.(names{j}));
    end
  end
  fclose(f);
end
"""


def write_doubles(file, x):
    """As read_doubles reads it: rows, columns, whether complex, then the
    doubles column by column (a complex one's parts interleaved)."""
    x = np.asarray(x)
    header = np.array([x.shape[0], x.shape[1], np.iscomplexobj(x)], dtype=np.float64)
    data = np.asfortranarray(x).reshape(-1, order="F")
    data = data.astype(np.complex128).view(np.float64) if np.iscomplexobj(x) else data.astype(np.float64)
    np.concatenate([header, data]).tofile(file)


def octave_options(options):
    words = {"threads": "'Threads'", "chunk_size": "'ChunkSize'", "base_voltage": "'BaseVoltage'",
             "band": "'Band'", "keep": "'Keep'"}
    parts = []
    for name, value in options.items():
        if name == "keep":
            text = "{" + ", ".join(f"'{k}'" for k in value) + "}"
        elif name == "band":
            text = f"[{value[0]!r} {value[1]!r}]"
        else:
            text = repr(value)
        parts += [words[name], text]
    return "{" + ", ".join(parts) + "}"


@pytest.fixture(scope="module")
def octave_studies(tmp_path_factory):
    module_dir, why = octave_module_dir()
    if module_dir is None or not (module_dir / "feedersweep_engine.oct").is_file():
        pytest.skip(f"NOT RUN: {why or 'no feedersweep_engine.oct in ' + str(module_dir)}")
    folder = tmp_path_factory.mktemp("octave_studies")
    for k, (_, loads, V0, options) in enumerate(OCTAVE_STUDIES, 1):
        here = folder / f"study{k}"
        here.mkdir()
        write_doubles(here / "Z.bin", Z[:, None])
        if isinstance(loads, dict):
            write_doubles(here / "base.bin", loads["base"][:, None])
            write_doubles(here / "levels.bin", loads["Profile"][None, :])
            write_doubles(here / "sun.bin", loads["Add"][0]["Profile"][None, :])
            (here / "plan.m").write_text(PLAN_IN_OCTAVE)
        else:
            write_doubles(here / "loads.bin", loads.T)
        (here / "n.txt").write_text(str(cases_of(loads)))
        write_doubles(here / "V0.bin", V0.T if V0.ndim == 2 else V0[:, None])
        (here / "options.m").write_text(octave_options(options))
    script = folder / "studies.m"
    script.write_text(OCTAVE_SCRIPT)
    environment = dict(os.environ, FEEDERSWEEP_OCTAVE_MODULE_DIR=str(module_dir),
                       FEEDERSWEEP_STUDY_FOLDER=str(folder), FEEDERSWEEP_STUDIES=str(len(OCTAVE_STUDIES)))
    done = subprocess.run(["octave-cli", "--no-history", "--no-init-file", "--quiet", str(script)],
                          capture_output=True, text=True, timeout=600, env=environment)
    if done.returncode != 0:
        raise RuntimeError(f"Octave failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    answers = []
    for k in range(1, len(OCTAVE_STUDIES) + 1):
        lines = (folder / f"study{k}" / "octave.txt").read_text().split("\n")
        answers.append({line.split(" ")[0]: line.split(" ")[1:] for line in lines if line})
    return answers


def hex_digits(x):
    x = np.asarray(x)
    if x.dtype == bool or x.dtype.kind in "iu":
        x = x.astype(np.float64)
    if np.iscomplexobj(x):
        x = np.asarray(x, np.complex128)
    return [f"{bits:016x}" for bits in np.ascontiguousarray(x).reshape(-1).view(np.uint64)]


OCTAVE_NAMES = {"min_voltage": "minVoltage", "min_voltage_node": "minVoltageNode", "max_voltage": "maxVoltage",
                "max_voltage_node": "maxVoltageNode", "source_power": "sourcePower",
                "node_min_voltage": "nodeMinVoltage", "node_max_voltage": "nodeMaxVoltage",
                "node_below_band": "nodeBelowBand", "node_above_band": "nodeAboveBand", "with_nan": "withNaN",
                "total_cases": "totalCases"}


def cases_of(loads):
    return 600 if isinstance(loads, dict) else loads.shape[0]


@pytest.mark.parametrize("k", range(len(OCTAVE_STUDIES)), ids=[s[0] for s in OCTAVE_STUDIES])
def test_the_figures_are_feedersweep_studys_in_octave_bit_for_bit(octave_studies, k):
    _, loads, V0, options = OCTAVE_STUDIES[k]
    result = feedersweep.study(Z, loads, V0, cases_of(loads), **options)
    want = octave_studies[k]
    names = FIELDS + ("cases", "total_cases") + tuple(options.get("keep", ()))
    assert set(want) == {OCTAVE_NAMES.get(name, name) for name in names}
    differ = []
    for name in names:
        got = getattr(result, name)
        if name in ("S", "V", "I"):
            got = np.ascontiguousarray(got)  # case by case, as Octave's columns
        if hex_digits(got) != want[OCTAVE_NAMES.get(name, name)]:
            differ.append(name)
    assert differ == []


def test_limits_are_octaves_fields_and_refused_by_its_rules():
    """The limits' figures are the engine's, the same as the study functions
    give for the same request (the core's counts are tested against an
    oracle in C++ and Octave): here their shapes, that they bind, that the
    plan's installed power comes with them, and the core's refusals."""
    ampacity = np.full(34, 60.0)
    r = feedersweep.study(Z, LOADS, FLAT, 50, ampacity=ampacity, reverse_flow=0.0, reverse_flow_branches=[0, 3])
    assert r.max_loading.shape == (50,) and r.branch_over_ampacity.shape == (34,)
    assert r.violations.dtype == np.uint8 and r.violations.shape == (50,)
    counted = r.settled & ~np.isnan(r.min_voltage)
    assert r.branch_over_ampacity.sum() == 0 or (r.violations[counted] & 4).any()
    assert r.max_voltage_change is None and r.installed is None
    current = np.abs(feedersweep.solve(Z, LOADS, FLAT, 50, outputs=("I",)).I)
    # numpy's complex modulus and the C library's hypot the core takes may
    # differ in the last bit.
    np.testing.assert_allclose(r.branch_max_current, current[counted].max(axis=0), rtol=4.5e-16, atol=0)
    plain = feedersweep.study(Z, LOADS, FLAT, 50)
    assert plain.violations is None and plain.max_loading is None
    with pytest.raises(feedersweep.Error) as caught:
        feedersweep.study(Z, LOADS, FLAT, 50, ampacity=np.full(33, 60.0))
    assert caught.value.identifier == "feedersweep:study:Ampacity"
    with pytest.raises(feedersweep.Error) as caught:
        feedersweep.study(Z, LOADS, FLAT, 50, voltage_change=0.03)
    assert caught.value.identifier == "feedersweep:study:VoltageChange"


def test_a_plan_with_control_curves_is_refused_by_name():
    kind = {"sign": -1.0, "PowerFactor": 1.0, "Units": 1.0, "Nodes": np.array([5.0]), "Size": np.array([1e5, 1e6]),
            "Profile": None, "VoltVar": np.array([[0.92, 0.44], [1.08, -0.44]])}
    with pytest.raises(feedersweep.Error) as caught:
        feedersweep.study(Z, dict(PLAN, Add=[kind]), FLAT, 10, base_voltage=12660.0)
    assert caught.value.identifier == "feedersweep:study:control"
