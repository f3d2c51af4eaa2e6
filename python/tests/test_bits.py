"""Python gives the oct-file's bytes: S, V, I, passes and change, bit for bit
(signed zeros and NaN included), for the calls below, however the inputs
are laid out and whichever outputs are asked for."""

import numpy as np
import pytest

import feedersweep

# name, the Octave lines making the inputs, the inputs (a cell). The
# fixture feeder (tests/octave/fixture_feeder.m) is `feeder`.
YEAR = ("[Z, loads, V0] = sample_inputs([feeder.yearLevel 12 0.8]); V0(8, end) = 0;")
DAY = "[Z, loads, V0] = sample_inputs(feeder.dayLevel);"
CALLS = [
    ("the sample day", DAY, "{Z, [], loads, V0, 24}"),
    ("the sample day, one start, all threads", DAY, "{Z, [], loads, V0(:, 1), 24, 0}"),
    # Every input real: every imaginary part of the outputs is zero, some
    # of I's written -0 by the kernel, and Octave returns them real.
    ("a year of real inputs, all threads", YEAR, "{real(Z), [], real(loads), real(V0(:, 1)), size(loads, 2), 0}"),
    # 12 times the peak never settles; a zero start voltage gives NaN.
    ("a year, an overloaded case and a zero start", YEAR, "{Z, [], loads, V0, size(loads, 2), 3}"),
    ("an overloaded case alone", DAY, "{Z, [], 12 * feeder.peakLoad, V0(:, 1), 1}"),
    ("zero loads", DAY, "{Z, [], zeros(35, 3), V0(:, 1), 3}"),
    ("zero loads, every input real", DAY, "{real(Z), [], zeros(35, 3), real(V0(:, 1)), 3}"),
    ("real loads, complex Z and start", DAY, "{Z, [], real(loads), V0, 24}"),
    ("complex loads, real start", DAY, "{Z, [], loads, real(V0), 24}"),
    ("2.7 cases of 24", DAY, "{Z, [], loads, V0, 2.7}"),
    # Real cases but for the last: Octave keeps I complex, with the -0s.
    ("real cases and one complex", DAY,
     "{real(Z), [], complex([real(loads(:, 1:23)), loads(:, 24)]), real(V0(:, 1)), 24}"),
    ("no cases", DAY, "{Z, [], zeros(35, 0), V0(:, 1), 0}"),
]
NAMES = ("S", "V", "I", "passes", "change")


def python_inputs(arrays):
    """The inputs as a Python caller gives them: Z (34,), loads (n, 35) and
    V0 (n, 35) or (35,), each real or complex as Octave had it."""
    Z = arrays["Z"].reshape(-1)
    V0 = arrays["V0"]
    return Z, arrays["loads"], V0.reshape(-1) if V0.shape[0] == 1 else V0


def expected(arrays, name):
    """The oct-file's output as a complex (or, for passes and change, real)
    array of one case per row: a real array Octave returned for S, V or I
    reads with +0 imaginary parts."""
    value = arrays[name]
    if name in ("passes", "change"):
        return value.reshape(-1)
    return value.astype(np.complex128) if value.dtype != np.complex128 else value


def same_bytes(got, want):
    return got.dtype == want.dtype and got.shape == want.shape and got.tobytes() == want.tobytes()


def assert_octave_bytes(result, arrays, names=NAMES):
    for name in names:
        got, want = getattr(result, name), expected(arrays, name)
        assert same_bytes(got, want), f"{name} differs from the oct-file's: {describe_difference(got, want)}"


def describe_difference(got, want):
    if got.shape != want.shape or got.dtype != want.dtype:
        return f"{got.dtype} {got.shape} against {want.dtype} {want.shape}"
    a, b = got.view(np.uint64).reshape(-1), want.view(np.uint64).reshape(-1)
    where = np.flatnonzero(a != b)
    return f"{where.size} doubles differ, the first at {where[0]}: {got.reshape(-1).view(np.float64)[where[0]]!r} " \
           f"against {want.reshape(-1).view(np.float64)[where[0]]!r}"


@pytest.mark.parametrize("k", range(len(CALLS)), ids=[c[0] for c in CALLS])
def test_the_oct_files_bytes(octave, k):
    arrays, n, threads = octave.call(k)
    Z, loads, V0 = python_inputs(arrays)
    assert_octave_bytes(feedersweep.solve(Z, loads, V0, n, threads=threads), arrays)


@pytest.mark.parametrize("k", [0, 2, 3, 7, 9, 10], ids=[CALLS[k][0] for k in [0, 2, 3, 7, 9, 10]])
def test_every_layout_and_choice_of_outputs_gives_the_same_bytes(octave, k):
    arrays, n, threads = octave.call(k)
    Z, loads, V0 = python_inputs(arrays)
    # One case per column, Fortran-ordered: the same memory.
    columns = loads.T
    assert columns.flags.f_contiguous and not columns.flags.c_contiguous
    assert_octave_bytes(feedersweep.solve(Z, columns, V0.T, n, threads=threads), arrays)
    # Each output alone, and in another order.
    for name in NAMES:
        assert_octave_bytes(feedersweep.solve(Z, loads, V0, n, threads=threads, outputs=(name,)), arrays, (name,))
    reordered = feedersweep.solve(Z, loads, V0, n, threads=threads, outputs=("change", "I", "S"))
    assert reordered._fields == ("change", "I", "S")
    assert_octave_bytes(reordered, arrays, reordered._fields)
    # Into the caller's arrays, filled with other bits first.
    first = feedersweep.solve(Z, loads, V0, n, threads=threads)
    reused = tuple(np.full_like(a, np.nan + 1j * np.nan if a.dtype == np.complex128 else -0.0) for a in first)
    again = feedersweep.solve(Z, loads, V0, n, threads=threads, out=reused)
    assert all(a is b for a, b in zip(again, reused))
    assert_octave_bytes(again, arrays)


def test_zero_imaginary_parts_read_as_the_hosts_show_them(octave):
    """The kernel writes -0 in I's imaginary parts where a case is real (a
    conjugated +0). MATLAB and Octave hand an output whose every imaginary
    part is zero back real, so with +0 there, and keep any other as it is:
    so does Python."""
    real_year, n, threads = octave.call(2)
    assert real_year["I"].dtype == np.float64, "Octave should have returned I real"
    result = feedersweep.solve(*python_inputs(real_year), n, threads=threads, outputs=("I",))
    assert not np.signbit(result.I.imag).any()
    mixed, n, threads = octave.call(10)
    assert mixed["I"].dtype == np.complex128
    result = feedersweep.solve(*python_inputs(mixed), n, threads=threads, outputs=("I",))
    negative = np.signbit(result.I.imag[:23]) & (result.I.imag[:23] == 0)
    assert negative.sum() > 0 and negative.sum() == np.signbit(mixed["I"].imag[:23]).sum()


def test_a_square_array_is_read_by_its_memory_order():
    """A (35, 35) array is 35 cases either way: its rows if C-ordered, its
    columns if Fortran-ordered, each read where it is."""
    rng = np.random.default_rng(7)
    Z = (0.2 + 0.3j) * (1 + rng.random(34))
    loads = (3e4 + 1e4j) * rng.random((35, 35))
    loads[:, 0] = 0
    start = np.full(35, 12660.0 + 0j)
    by_rows = feedersweep.solve(Z, np.ascontiguousarray(loads), start)
    by_columns = feedersweep.solve(Z, np.asfortranarray(loads.T), start)
    for name in NAMES:
        assert same_bytes(getattr(by_rows, name), getattr(by_columns, name)), name
    # And it is not the same as reading the C-ordered array's columns.
    other = feedersweep.solve(Z, np.ascontiguousarray(loads.T), start)
    assert not same_bytes(other.V, by_rows.V)
    case = feedersweep.solve(Z, loads[5:6].copy(), start)
    assert same_bytes(case.V[0], by_rows.V[5])


def test_any_thread_count_and_concurrent_calls_give_the_same_bits(octave):
    import threading
    arrays, n, _ = octave.call(3)
    Z, loads, V0 = python_inputs(arrays)
    for threads in (1, 2, 7, 0):
        assert_octave_bytes(feedersweep.solve(Z, loads, V0, n, threads=threads), arrays)
    results = [None] * 4

    def solve(k):
        results[k] = feedersweep.solve(Z, loads, V0, n, threads=(0, 1, 3, 0)[k])

    workers = [threading.Thread(target=solve, args=(k,)) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for result in results:
        assert_octave_bytes(result, arrays)
