"""Balanced load flow of one fixed 35-node, 34-branch radial feeder by the
forward-backward sweep, for batches of cases: the module's call, as MATLAB
and Octave make it, from Python.

    >>> import numpy as np, feedersweep
    >>> r = feedersweep.solve(Z, loads, np.full(35, 12660.0))
    >>> r.V[:, 34]          # the far end's voltage in every case

Nodes 0-34 (node 0 the source) are columns 0-34, branches 0-33 columns
0-33, one case per row. The errors: feedersweep.Error and its subclasses.
"""

from collections import namedtuple as _namedtuple

from ._feedersweep import (  # noqa: F401
    CountError,
    Error,
    InputClassError,
    InputSizeError,
    InternalError,
    LayoutError,
    OutOfMemoryError,
    OutputsError,
    ProcessorError,
    ThreadsError,
    output_names,
)
from . import _feedersweep

__all__ = ["solve", "Error", "InputClassError", "InputSizeError", "CountError", "ThreadsError", "LayoutError",
           "OutputsError", "OutOfMemoryError", "ProcessorError", "InternalError", "output_names"]

# One named tuple type for each choice of outputs, made once.
_solution_types = {}


def _solution_type(names):
    kind = _solution_types.get(names)
    if kind is None:
        kind = _namedtuple("Solution", names)
        _solution_types[names] = kind
    return kind


def solve(Z, loads, V0, n=None, threads=1, outputs=output_names, out=None):
    """Solves n cases of the feeder; returns a named tuple of the outputs asked for.

    Z        (34,) float64 or complex128: series impedance of branch b at
             position b, ohm per phase.
    loads    (n, 35) float64 or complex128, one case per row, C-ordered: node
             loads, VA three-phase; column 0 is the source node. A
             Fortran-ordered (35, n) array, one case per column, is read as
             well; both are the module's column-major 35 x n memory and are
             read where they are, without a copy. A C-ordered (35, n) is
             refused (each case's values lie n apart); a (35, 35) array is
             read by its memory order: its rows are the cases if it is
             C-ordered, its columns if it is Fortran-ordered. Real arrays
             read as having zero imaginary parts.
    V0       start voltages, V line to line, laid out as loads, or (35,): one
             start for every case; column 0 of each case is the source
             voltage, kept fixed.
    n        the number of cases: by default every case of loads; else the
             module's count (a real number, truncated toward zero; the first
             n cases are solved).
    threads  the most threads the call may use, by the module's rule: 1 (the
             default) starts no thread, 0 up to one per hardware thread, k up
             to k (at most 256). Not -1 for all: 0 is all. The results are the
             same bit for bit for any value.
    outputs  the outputs to return, by name, in the order wanted: any of
             'S' (n, 35) complex128, VA: power entering each node;
             'V' (n, 35) complex128, V: node voltages;
             'I' (n, 34) complex128, A: branch currents;
             'passes' (n,) float64: passes each case ran, 1 to 100;
             'change' (n,) float64, V: largest change of any node voltage in
             the last pass (computed only when asked for).
    out      arrays to solve into, one for each output named and in that
             order (a Solution solve returned will do): each of the output's
             dtype and shape, C-contiguous, writeable and sharing no memory
             with an input or another output. They are returned. On a
             failure while solving their contents are unspecified.

    The results are bit for bit those MATLAB and Octave give for the same
    inputs, signed zeros included (an output whose every imaginary part is
    zero holds +0 there, as the real array those hosts return reads).

    The interpreter lock is released while the cases are solved; the inputs
    and out's arrays must not change meanwhile. Worker threads, once
    started, are kept for later calls and ended at the interpreter's exit.

    Errors are feedersweep.Error, whose .identifier is the module's
    identifier ('feedersweep:inputSize', ...) and whose message is the
    module's, numbering the inputs as the module's call does (Z 1, loads 3,
    V0 4, n 5, threads 6), with NumPy's names for classes. Each is also
    the built-in exception that fits: InputClassError a TypeError;
    InputSizeError, CountError, ThreadsError, LayoutError (an array that
    cannot be read in place), OutputsError (outputs or out) ValueErrors;
    OutOfMemoryError a MemoryError; ProcessorError (feedersweep:cpu) and
    InternalError RuntimeErrors.
    """
    if isinstance(outputs, str):
        outputs = (outputs,)
    elif isinstance(outputs, list):
        outputs = tuple(outputs)
    values = _feedersweep.solve(Z, loads, V0, n, threads, outputs, out)
    return _solution_type(outputs)(*values)
