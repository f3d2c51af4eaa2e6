"""Bad calls are refused as the module refuses them: the module's identifier
and message (the oct-file's, for the calls both hosts can make), the error
class that fits; what only Python can get wrong (layouts, outputs, out=)
refused with how to mend it; and nothing is created or changed."""

import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import feedersweep

rng = np.random.default_rng(3)
Z = (0.3 + 0.2j) * (1 + rng.random(34))
LOADS = (2e5 + 1e5j) * rng.random((2, 35))
LOADS[:, 0] = 0
V0 = np.full((2, 35), 12660.0 + 0j)
EPS = np.finfo(float).eps


def call(**changes):
    inputs = dict(Z=Z, loads=LOADS, V0=V0, n=2)
    inputs.update(changes)
    return lambda: feedersweep.solve(**inputs)


# What, the same call in Octave (Z, loads and V0 of two cases there), the
# Python call, the Python class names for Octave's in the message, and the
# built-in exception it must also be.
OCTAVE_REFUSALS = [
    ("Z single", "{single(Z), [], loads, V0, 2}", call(Z=Z.astype(np.complex64)),
     {"single": "complex64"}, TypeError),
    ("Z a list", "{{Z}, [], loads, V0, 2}", call(Z=list(Z)), {"cell": "list"}, TypeError),
    ("loads int32", "{Z, [], int32(real(loads)), V0, 2}", call(loads=LOADS.real.astype(np.int32)), {}, TypeError),
    ("loads int64", "{Z, [], int64(real(loads)), V0, 2}", call(loads=LOADS.real.astype(np.int64)), {}, TypeError),
    ("V0 logical", "{Z, [], loads, true(35, 2), 2}", call(V0=np.ones((2, 35), bool)), {"logical": "bool"},
     TypeError),
    ("V0 None", "{Z, [], loads, {}, 2}", call(V0=None), {"cell": "NoneType"}, TypeError),
    ("Z with 33 elements", "{Z(1:33), [], loads, V0, 2}", call(Z=Z[:33]), {}, ValueError),
    ("loads one case short", "{Z, [], loads(:, 1), V0, 2}", call(loads=LOADS[:1]), {}, ValueError),
    ("loads empty", "{Z, [], zeros(35, 0), V0, 2}", call(loads=np.zeros((0, 35))), {}, ValueError),
    ("V0 one case short", "{Z, [], [loads loads(:, 1)], V0, 3}",
     call(loads=np.vstack([LOADS, LOADS[:1]]), n=3), {}, ValueError),
    ("count NaN", "{Z, [], loads, V0, NaN}", call(n=float("nan")), {}, ValueError),
    ("count Inf", "{Z, [], loads, V0, Inf}", call(n=float("inf")), {}, ValueError),
    ("count -Inf", "{Z, [], loads, V0, -Inf}", call(n=-float("inf")), {}, ValueError),
    ("count -1", "{Z, [], loads, V0, -1}", call(n=-1), {}, ValueError),
    ("count -1.5", "{Z, [], loads, V0, -1.5}", call(n=-1.5), {}, ValueError),
    ("count 3e9", "{Z, [], loads, V0, 3e9}", call(n=3e9), {}, ValueError),
    ("count 2^31", "{Z, [], loads, V0, 2^31}", call(n=2**31), {}, ValueError),
    ("count 2^31 - 1, a huge n", "{Z, [], loads, V0, 2^31 - 1}", call(n=2**31 - 1), {}, ValueError),
    ("count single 3.5", "{Z, [], loads, V0, single(3.5)}", call(n=np.float32(3.5)), {}, ValueError),
    ("count complex", "{Z, [], loads, V0, 2 + 1i}", call(n=2 + 1j), {"double": "complex"}, ValueError),
    ("count a vector", "{Z, [], loads, V0, [2 2]}", call(n=np.array([2.0, 2.0])), {"double": "float64"},
     ValueError),
    ("count char", "{Z, [], loads, V0, '2'}", call(n="2"), {"char": "str"}, ValueError),
    ("count logical", "{Z, [], loads, V0, true}", call(n=True), {"logical": "bool"}, ValueError),
    ("count empty", "{Z, [], loads, V0, []}", call(n=np.zeros(0)), {"double": "float64"}, ValueError),
    ("threads -1", "{Z, [], loads, V0, 2, -1}", call(threads=-1), {}, ValueError),
    ("threads 1.5", "{Z, [], loads, V0, 2, 1.5}", call(threads=1.5), {}, ValueError),
    ("threads NaN", "{Z, [], loads, V0, 2, NaN}", call(threads=float("nan")), {}, ValueError),
    ("threads 1 + eps", "{Z, [], loads, V0, 2, 1 + eps}", call(threads=1 + EPS), {}, ValueError),
    ("threads int8 -3", "{Z, [], loads, V0, 2, int8(-3)}", call(threads=np.int8(-3)), {}, ValueError),
    ("threads a vector", "{Z, [], loads, V0, 2, [1 2]}", call(threads=np.array([1.0, 2.0])),
     {"double": "float64"}, ValueError),
    ("threads char", "{Z, [], loads, V0, 2, '4'}", call(threads="4"), {"char": "str"}, ValueError),
    ("threads complex", "{Z, [], loads, V0, 2, 2 + 1i}", call(threads=2 + 1j), {"double": "complex"}, ValueError),
]


def refusal(solve):
    with pytest.raises(feedersweep.Error) as caught:
        solve()
    return caught.value


@pytest.mark.parametrize("row", OCTAVE_REFUSALS, ids=[r[0] for r in OCTAVE_REFUSALS])
def test_refused_as_the_oct_file_refuses(octave, row):
    what, _, solve, class_names, builtin = row
    identifier, message = octave.refused[what]
    assert identifier.startswith("feedersweep:"), f"Octave did not refuse {what}: {message}"
    prefix = "feedersweep: "
    assert message.startswith(prefix)
    message = message[len(prefix):]
    for octave_name, python_name in class_names.items():
        message = message.replace(f"it is {octave_name}", f"it is {python_name}")
    error = refusal(solve)
    assert (error.identifier, str(error)) == (identifier, message)
    assert isinstance(error, builtin)


def test_the_error_classes():
    assert issubclass(feedersweep.InputClassError, TypeError)
    for name in ("InputSizeError", "CountError", "ThreadsError", "LayoutError", "OutputsError"):
        assert issubclass(getattr(feedersweep, name), (feedersweep.Error, ValueError))
        assert issubclass(getattr(feedersweep, name), ValueError)
    assert issubclass(feedersweep.OutOfMemoryError, MemoryError)
    assert issubclass(feedersweep.ProcessorError, RuntimeError)
    for error in (feedersweep.InputClassError, feedersweep.OutOfMemoryError, feedersweep.InternalError):
        assert issubclass(error, feedersweep.Error)
    assert feedersweep.Error.__module__ == "feedersweep"


# What, the call, the message's telling part. Python's own refusals, each
# a feedersweep:layout ValueError.
FORTRAN_ROWS = np.asfortranarray(np.vstack([LOADS, LOADS, LOADS]))
LAYOUTS = [
    ("a C-ordered (35, n)", call(loads=np.ascontiguousarray(np.hstack([LOADS.T] * 2)), n=None),
     "of shape (35, 4) must be Fortran-ordered to be read as one case per column; this one holds each case's 35 "
     "values 4 apart"),
    ("a Fortran-ordered (n, 35)", call(loads=FORTRAN_ROWS, n=None), "of shape (6, 35) must be C-contiguous"),
    ("every other row", call(loads=np.vstack([LOADS, LOADS])[::2], n=None), "of shape (2, 35) must be C-contiguous"),
    ("every other column of a Fortran (35, 2n)", call(V0=np.asfortranarray(np.hstack([V0.T, V0.T]))[:, ::2]),
     "Input 4, V0 (start voltages), of shape (35, 2) must be Fortran-ordered"),
    ("three dimensions", call(loads=LOADS.reshape(2, 35, 1)), "must be two-dimensional, one case per row: (n, 35); "
     "it is of shape (2, 35, 1)"),
    ("loads of one dimension", call(loads=LOADS.reshape(-1)), "it is of shape (70,)"),
    ("neither side 35", call(loads=LOADS.reshape(7, 10)), "must be (n, 35), one case per row, or Fortran-ordered "
     "(35, n); it is of shape (7, 10)"),
    ("Z two-dimensional", call(Z=Z.reshape(34, 1)), "Input 1, Z (branch impedances), must be one-dimensional"),
    ("Z's real parts in place", call(Z=Z.real), "it is of shape (34,), not contiguous"),
    ("V0 of one dimension, strided", call(V0=np.tile(V0[0], 2)[::2]), "of one dimension must be contiguous"),
    ("big-endian", call(loads=LOADS.real.astype(">f8")), "in the machine's byte order"),
    ("misaligned", call(loads=np.frombuffer(b"\0" + LOADS.real.tobytes(), np.float64, 70, 1).reshape(2, 35)),
     "must be aligned"),
]


@pytest.mark.parametrize("row", LAYOUTS, ids=[r[0] for r in LAYOUTS])
def test_layouts_not_read_in_place_are_refused(row):
    _, solve, words = row
    error = refusal(solve)
    assert error.identifier == "feedersweep:layout" and isinstance(error, ValueError)
    assert words in str(error)


def test_read_only_and_one_row_inputs_are_read_in_place():
    frozen = LOADS.copy()
    frozen.flags.writeable = False
    before = frozen.tobytes()
    r = feedersweep.solve(Z, frozen, V0)
    assert frozen.tobytes() == before
    one = feedersweep.solve(Z, LOADS[1:], V0[1])
    assert one.V.tobytes() == r.V[1:].tobytes()
    # A (35, 1) column is both C- and Fortran-contiguous: one case.
    assert feedersweep.solve(Z, LOADS[1:].T, V0[1]).V.tobytes() == r.V[1:].tobytes()


def outputs_refusal(solve):
    error = refusal(solve)
    assert error.identifier in ("feedersweep:outputs", "feedersweep:out") and isinstance(error, ValueError)
    return error


OUT = feedersweep.solve(Z, LOADS, V0)
OUTPUTS = [
    ("an unknown name", call(outputs=("S", "Q")), "outputs", "it names 'Q'"),
    ("a name twice", call(outputs=("S", "V", "S")), "outputs", "names 'S' twice"),
    ("not a name", call(outputs=("S", 3)), "outputs", "it names 3"),
    ("not a sequence", call(outputs=5), "outputs", "it is int"),
    ("out not a sequence", call(out=OUT.S), "out", "one array for each output named (5); it holds 2"),
    ("out one short", call(out=OUT[:4]), "out", "(5); it holds 4"),
    ("out a list", call(outputs=("S",), out=[list(OUT.S)]), "out", "for S must be a numpy.ndarray; it is list"),
    ("out of another dtype", call(outputs=("passes",), out=(OUT.passes.astype(np.int64),)), "out",
     "for passes must be of dtype float64"),
    ("out real for S", call(outputs=("S",), out=(OUT.S.real.copy(),)), "out", "for S must be of dtype complex128"),
    ("out of another shape", call(outputs=("I",), out=(OUT.S.copy(),)), "out",
     "for I must be of shape (2, 34); it is of shape (2, 35)"),
    ("out for n cases when 1 is asked", call(n=1.9, outputs=("change",), out=(OUT.change.copy(),)), "out",
     "for change must be of shape (1,); it is of shape (2,)"),
    ("out Fortran-ordered", call(outputs=("V",), out=(np.asfortranarray(OUT.V),)), "out",
     "must be C-contiguous, aligned and writeable; it is not contiguous"),
    ("out read-only", call(outputs=("passes",), out=(np.frombuffer(OUT.passes.tobytes()),)), "out",
     "it is read-only"),
    ("out sharing an input", call(outputs=("S",), out=(LOADS,)), "out", "shares memory with an input"),
    ("two outs sharing memory", call(outputs=("passes", "change"), out=(OUT.passes, OUT.passes)), "out",
     "shares memory with another output's array"),
]


@pytest.mark.parametrize("row", OUTPUTS, ids=[r[0] for r in OUTPUTS])
def test_outputs_and_out_refused(row):
    _, solve, kind, words = row
    snapshot = [a.copy() for a in OUT]
    error = outputs_refusal(solve)
    assert error.identifier == f"feedersweep:{kind}"
    assert words in str(error), str(error)
    assert all(a.tobytes() == b.tobytes() for a, b in zip(OUT, snapshot))


def test_a_refused_call_changes_no_out_array():
    mine = tuple(np.zeros_like(a) for a in OUT)
    refusal(call(threads=-1, out=mine))
    assert all(not a.any() for a in mine)


def test_n_defaults_to_the_cases_of_loads_and_truncates():
    assert feedersweep.solve(Z, LOADS, V0).V.shape == (2, 35)
    assert feedersweep.solve(Z, LOADS, V0, n=1.99).V.shape == (1, 35)
    r = feedersweep.solve(Z, LOADS, V0, n=0)
    assert [a.shape for a in r] == [(0, 35), (0, 35), (0, 34), (0,), (0,)]
    assert r.S.dtype == np.complex128 and r.passes.dtype == np.float64
    assert feedersweep.solve(Z, LOADS, V0, outputs=()) == ()


def count_workers():
    task = "/proc/self/task"
    return sum(1 for t in os.listdir(task) if open(f"{task}/{t}/comm").read().strip() == "feedersweep")


BIG = np.tile(LOADS, (4000, 1))  # 8,000 cases


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="NOT RUN: the workers' names are read from /proc")
def test_workers_kept_between_calls_and_ended():
    from feedersweep import _feedersweep
    _feedersweep._end_workers()  # a pool grows to the largest call's, kept
    assert count_workers() == 0
    feedersweep.solve(Z, BIG, V0[0], threads=4)
    assert count_workers() == 3
    feedersweep.solve(Z, BIG, V0[0], threads=4)
    assert count_workers() == 3
    _feedersweep._end_workers()
    assert count_workers() == 0
    feedersweep.solve(Z, BIG, V0[0], threads=1)
    assert count_workers() == 0


def test_the_interpreter_exits_with_workers_running_ends_them():
    """atexit ends the pool before the interpreter goes: the process exits
    cleanly, its workers ended, after a call on every hardware thread and
    with calls on a daemon thread still solving."""
    program = (
        "import atexit, os\n"
        # Registered first, so run last: after feedersweep's own.
        "atexit.register(lambda: print('workers at the end:', sum(open(f'/proc/self/task/{t}/comm').read() == "
        "'feedersweep\\n' for t in os.listdir('/proc/self/task'))))\n"
        "import numpy as np, threading, feedersweep, sys\n"
        "Z = np.full(34, 0.3 + 0.2j); loads = np.full((20000, 35), 1e5 + 5e4j)\n"
        "feedersweep.solve(Z, loads, np.full(35, 12660.0), threads=0)\n"
        "threading.Thread(target=lambda: [feedersweep.solve(Z, loads, np.full(35, 12660.0), threads=2) "
        "for _ in range(100)], daemon=True).start()\n"
        "print('solved')\n")
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout.startswith("solved\nworkers at the end: ")
    # The pool of one worker per hardware thread is gone; the daemon
    # thread's next call may have started one worker again before it was
    # stopped.
    assert int(done.stdout.split()[-1]) <= 1, done.stdout


def test_the_interpreter_lock_is_released_while_solving():
    """Another Python thread runs while the cases are solved: in the middle
    third of the call, not only at the lock's switches around it (every 5
    ms, when the call would hold it)."""
    stamps = []
    stop = threading.Event()

    def stamp():
        while not stop.is_set():
            stamps.append(time.perf_counter())

    loads = np.tile(LOADS.real, (250000, 1))  # 500,000 cases: about 0.15 s on one thread
    other = threading.Thread(target=stamp)
    other.start()
    try:
        time.sleep(0.02)
        start = time.perf_counter()
        feedersweep.solve(Z, loads, V0[0], outputs=("passes",))
        end = time.perf_counter()
    finally:
        stop.set()
        other.join()
    third = (end - start) / 3
    assert third > 0.015, "the call was too short to tell"
    middle = [t for t in stamps if start + third < t < end - third]
    assert len(middle) > 1000, (end - start, len(middle))


def test_out_of_memory_is_the_modules_error_and_the_session_goes_on():
    program = (
        "import numpy as np, resource, feedersweep\n"
        "Z = np.full(34, 0.3 + 0.2j); loads = np.full((2000000, 35), 1e5)\n"
        "soft, hard = resource.getrlimit(resource.RLIMIT_AS)\n"
        "used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
        "resource.setrlimit(resource.RLIMIT_AS, (used + 600 * 2**20, hard))\n"
        "try:\n"
        "    feedersweep.solve(Z, loads, np.full(35, 12660.0))\n"
        "except feedersweep.OutOfMemoryError as e:\n"
        "    print(type(e).__name__, isinstance(e, MemoryError), e.identifier, e)\n"
        "print(feedersweep.solve(Z, loads[:2], np.full(35, 12660.0)).passes)\n")
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[0] == ("OutOfMemoryError True feedersweep:outOfMemory "
                                          "Out of memory while creating the outputs.")
