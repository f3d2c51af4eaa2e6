"""Balanced load flow of one fixed 35-node, 34-branch radial feeder by the
forward-backward sweep, for batches of cases: the module's call, as MATLAB
and Octave make it, and a study of any number of cases through the study
engine, as feedersweep_study makes it, from Python.

    >>> import numpy as np, feedersweep
    >>> r = feedersweep.solve(Z, loads, np.full(35, 12660.0))
    >>> r.V[:, 34]          # the far end's voltage in every case
    >>> s = feedersweep.study(Z, loads, np.full(35, 12660.0), len(loads))
    >>> s.min_voltage, s.node_below_band    # per case, per node

Nodes 0-34 (node 0 the source) are columns 0-34, branches 0-33 columns
0-33, one case per row. The errors: feedersweep.Error and its subclasses.
"""

import numbers as _numbers
import os as _os
import sys as _sys
import time as _time
from collections import namedtuple as _namedtuple

import numpy as _np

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

__all__ = ["solve", "study", "save", "load", "Study", "Error", "InputClassError", "InputSizeError", "CountError", "ThreadsError", "LayoutError",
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


class Study:
    """What feedersweep.study returns: the figures of cases first..last
    (case numbers from 1, as the study functions number them) and of each
    node over the settled ones; the fields of feedersweep_study's result.

    Per case, (m,) in case order, m = last - first + 1:
      passes, change (V)      as solve gives them
      settled                 bool: change < 1e-6 (a NaN change did not)
      min_voltage, max_voltage
                              lowest and highest voltage of the load nodes
                              1 to 34, per unit of base_voltage (else of the
                              case's source voltage magnitude); NaN where
                              any node voltage of the case is NaN
      min_voltage_node, max_voltage_node
                              its node, 1 to 34 (the first such; NaN with
                              the voltage)
      source_power            complex128, VA drawn from the source
      losses                  complex128, source power less the sum of the
                              case's loads (added in node order), VA
    Per node, (35,), index k for node k, over the settled cases without NaN:
      node_min_voltage, node_max_voltage
                              per unit; NaN where no case settled
      node_below_band, node_above_band
                              how many cases were below band[0], above
                              band[1] (float64 counts)
    And:
      band                    (2,) the band of those counts, per unit
      cases                   (first, last); last is first - 1 for no cases
      total_cases             n
      unsettled, with_nan     int64 case numbers (from 1) of the cases that
                              did not settle, and of those holding NaN
      S, V (m, 35), I (m, 34) complex128, one case per row, when keep names
                              them; else None
      max_loading, max_loading_branch, branch_max_current (34,),
      branch_over_ampacity (34,), reverse_flow_count, branch_reverse_count
      (34,), max_voltage_change, node_change_count (35,), violations (m,)
      uint8, installed (kinds, m)
                              the limits' figures as feedersweep_study's
                              fields of the same names; None where the
                              study asked no such limit
      reduced                 what feedersweep_study's Reduce columns made (a
                              result read from a file); [], a (0, 0) float64
                              array, from Python's study, which has none
      fingerprint             what decides the study's results, as
                              feedersweep_study makes it, so that slices of
                              one study merge and of two do not: a dict of its
                              fields by their names in the file (format, Z, n,
                              BaseVoltage, Band, Reduce, plan, probeCases,
                              probeLoads, probeV0, and timeMap for a plan of
                              profiles), their values as the hosts hold them:
                              2-D Fortran-ordered arrays ((34, 1) Z, (1, 1) n,
                              (35, p) probes), str, and [] as a (0, 0) array
      elapsed                 seconds the run took (of a merged result read
                              from a file, a dict of wall and slices)
    """

    __slots__ = ("passes", "change", "settled", "min_voltage", "min_voltage_node", "max_voltage", "max_voltage_node",
                 "source_power", "losses", "node_min_voltage", "node_max_voltage", "node_below_band",
                 "node_above_band", "band", "cases", "total_cases", "unsettled", "with_nan", "S", "V", "I",
                 "reduced", "fingerprint", "elapsed",
                 "max_loading", "max_loading_branch", "max_voltage_change", "violations", "installed",
                 "branch_max_current", "branch_over_ampacity", "reverse_flow_count", "branch_reverse_count",
                 "node_change_count", "installed_generation")

    def __init__(self):
        # The limits' fields stay None where the study asked no such limit.
        for name in _LIMIT_FIELDS + ("installed_generation",):
            setattr(self, name, None)

    def __repr__(self):
        first, last = self.cases
        return (f"<feedersweep.Study of cases {first}..{last} of {self.total_cases}: "
                f"{len(self.unsettled)} unsettled, {len(self.with_nan)} with NaN>")


# The engine's figures of a chunk, in its order (study/engine.h): per case,
# per node, then S, V and I, empty unless kept.
_PER_CASE = ("passes", "change", "settled", "min_voltage", "min_voltage_node", "max_voltage", "max_voltage_node",
             "source_power", "losses")
_PER_NODE = ("node_min_voltage", "node_max_voltage", "node_below_band", "node_above_band")
_KEPT = ("S", "V", "I")
_FIGURES = len(_PER_CASE) + len(_PER_NODE) + len(_KEPT)
# With a limit, after the progress line's state, in the engine's order.
_LIMIT_FIELDS = ("max_loading", "max_loading_branch", "max_voltage_change", "violations", "installed",
                 "branch_max_current", "branch_over_ampacity", "reverse_flow_count", "branch_reverse_count",
                 "node_change_count")

# Case numbers are doubles in the study functions, which hold every whole
# number up to 2^53: a larger Python int would round into range.
_LAST_CASE_NUMBER = 2 ** 53


def _doubles(value):
    """A list or tuple of Python numbers as the host's double array (a
    row); anything else as it is, for the engine to read or refuse."""
    if isinstance(value, (list, tuple)) and value and all(
            isinstance(x, _numbers.Number) and not isinstance(x, bool) for x in value):
        return _np.array(value, dtype=complex if any(isinstance(x, complex) for x in value) else float)
    return value


def _cases_array(value):
    """Loads or V0 as the engine reads them, 35 x columns: a (k,) array one
    case; a C-ordered (35, n) of one case per column copied once into
    Fortran order (its memory holds each case's 35 values n apart); (n, 35)
    C-ordered and (35, n) Fortran-ordered read where they are."""
    value = _doubles(value)
    if isinstance(value, _np.ndarray):
        if value.ndim == 1:
            return value[:, None]
        if (value.ndim == 2 and value.shape[0] == 35 and value.shape[1] != 35 and not value.flags.f_contiguous
                and value.flags.c_contiguous):
            return _np.asfortranarray(value)
    return value


def _plan_value(value):
    """A plan's field as the engine reads it: number lists and whole-number
    arrays (node numbers) as doubles, as feedersweep_cases makes them; a
    (1, k) row as (k,), other 2-D arrays in Fortran order, so that each
    reads as NumPy shows it; the kinds of Add each so."""
    if isinstance(value, dict):
        return {name: _plan_value(field) for name, field in value.items()}
    if isinstance(value, (list, tuple)) and value and all(isinstance(x, dict) for x in value):
        return [_plan_value(kind) for kind in value]
    value = _doubles(value)
    if isinstance(value, _np.ndarray):
        if value.dtype.kind in "iu":
            value = value.astype(float)
        if value.ndim == 2:
            return value.reshape(-1) if value.shape[0] == 1 else _np.asfortranarray(value)
    return value


def _given_count(n):
    """n as the engine's cases request takes it: a real number as a
    double, anything else (or a whole number past 2^53, which would round
    into range) as -1; and its words."""
    given = -1.0
    if isinstance(n, _numbers.Real) and not isinstance(n, (bool, _np.bool_)):
        if not (isinstance(n, _numbers.Integral) and int(n) > _LAST_CASE_NUMBER):
            given = float(n)
    words = repr(n)
    return given, words if len(words) <= 200 else words[:197] + "..."


def _described(value):
    """A value's words in a refusal, as the user gave it."""
    if isinstance(value, str):
        return "'%s'" % value
    if isinstance(value, _np.ndarray):
        return "a %s array of shape %s" % (value.dtype, value.shape)
    if isinstance(value, (list, tuple)) and len(value) <= 4:
        return "%s %r" % (type(value).__name__, value)
    if isinstance(value, (bool, _numbers.Number)):
        return "%s %r" % (type(value).__name__, value)
    return "a %s" % type(value).__name__


def _option(name, value):
    """One option as the engine's studyOptions request takes it: its name as
    feedersweep_study spells it, what the value was here (study/options.h's
    words), the value as the engine reads values, and its words."""
    shown = _described(value)
    if isinstance(value, bool) or isinstance(value, _np.bool_):
        held, value = "logical", float(value)
    elif isinstance(value, _numbers.Integral) and not isinstance(value, bool):
        held = "wide" if abs(int(value)) > 2 ** 53 else "number"
        value = float(value)
    elif isinstance(value, _numbers.Real):
        held, value = "double", float(value)
    elif isinstance(value, str):
        held = "text"
    elif isinstance(value, (list, tuple)) and all(isinstance(x, str) for x in value):
        held, value = "names", [{"name": x} for x in value]
    elif isinstance(value, (list, tuple)) and all(
            isinstance(x, _numbers.Real) and not isinstance(x, bool) for x in value):
        held, value = "double", _np.array(value, dtype=float)
    elif isinstance(value, _np.ndarray) and value.dtype == _np.float64:
        held = "double"
    elif isinstance(value, _np.ndarray) and (value.dtype.kind in "iuf"):
        held, value = "number", value.astype(float)
    else:
        held, value = "other", None
    return {"name": name, "held": held, "value": value, "shown": shown}


def _study_options(for_plan, threads, chunk_size, band, base_voltage, keep, progress, limits=()):
    """The study's options, refused by the core's rules (study/options.h)
    as feedersweep_study's are, then as the engine's request carries them."""
    given = [("Threads", threads), ("Band", band)]
    if chunk_size is not None:
        given.append(("ChunkSize", chunk_size))
    if base_voltage is not None:
        given.append(("BaseVoltage", base_voltage))
    if keep:
        # A text of letters ("SV") names the outputs its letters name.
        given.append(("Keep", list(keep) if isinstance(keep, (list, tuple, str)) else keep))
    given.append(("Progress", bool(progress)))
    given += [(name, value) for name, value in limits if value is not None]
    _feedersweep._engine({"what": "studyOptions", "options": [_option(name, value) for name, value in given]},
                         None, 1)
    if chunk_size is None:
        # feedersweep_study's: a chunk of a plan the engine makes holds only
        # the per-case figures, so it may be larger.
        chunk_size = 100000 if for_plan and not keep else 10000
    keep = "".join(keep)
    showing = 0
    if progress:
        # A terminal shows one line rewritten; a log or a pipe plain lines.
        isatty = getattr(_sys.stdout, "isatty", None)
        showing = 2 if isatty is not None and isatty() else 1
    return {"threads": float(threads), "piece": float(chunk_size), "band": _doubles(list(band)),
            "baseVoltage": 0.0 if base_voltage is None else float(base_voltage), "keep": keep,
            "progress": showing}


def study(Z, loads, V0, n, *, threads=0, chunk_size=None, band=(0.95, 1.05), base_voltage=None, keep=(),
          progress=False, ampacity=None, reverse_flow=None, reverse_flow_branches=None, voltage_change=None,
          output=None):
    """A study of cases 1 to n: each case solved and reduced to the figures a
    study reads, in compiled code on the study's threads, without keeping a
    case's outputs unless keep asks; returns a feedersweep.Study.

    The same engine and the same request as feedersweep_study in MATLAB and
    Octave for array loads or a plan: the figures are theirs bit for bit.

    Z             (34,) float64 or complex128, ohm per phase, as for solve
    loads         node loads, VA: an array of one case per row, (n, 35)
                  C-ordered, or of one case per column, (35, n) (Fortran-
                  ordered ones are read where they are, C-ordered ones
                  copied once); or a plan, a dict as the engine reads it:
                  base (35,) VA, Profile, Cycle, Spread, Seed and Add (a list
                  of dicts of sign, PowerFactor, Units, Nodes, Size and
                  Profile), whose cases the engine makes on its threads
    V0            start voltages, V line to line: (35,) for every case, or
                  laid out as loads
    n             the number of cases
    threads       the module's rule: 1 the calling thread alone, 0 (the
                  default) one per hardware thread, k at most k. The results
                  are the same bit for bit for any value
    chunk_size    cases solved between two looks at the progress line and at
                  Ctrl-C; default 10,000 (100,000 for a plan with nothing
                  kept). Any size gives the same results
    band          (low, high), per unit: the band of the per-node counts
    base_voltage  the per-unit base, V line to line; default each case's
                  source voltage magnitude
    keep          names among 'S', 'V', 'I': those outputs kept whole
    progress      True: the cases done, the time elapsed and an estimate of
                  the time left, on sys.stdout (at a terminal one line
                  rewritten at most four times a second, else a line at the
                  first chunk, every 30 s and at the last)
    ampacity, reverse_flow, reverse_flow_branches, voltage_change
                  the limits besides the band, as feedersweep_study's
                  'Ampacity' (34 A per phase, branch b at b), 'ReverseFlow'
                  (W), 'ReverseFlowBranches' (branch numbers 0 to 33) and
                  'VoltageChange' (pu, a plan only); each asked adds its
                  fields (max_loading, ..., violations, and for a plan
                  installed), None where not asked
    output        a file name: the result saved there as feedersweep.save
                  saves it, once the study has ended well, and only then
                  (not yet for a study asking a limit: refused before any
                  case is solved, feedersweep:study:Output)

    The interpreter lock is released while the cases are solved, taken back
    only for a progress line and to look for Ctrl-C between chunks: a
    KeyboardInterrupt (or what another signal handler raises) stops the
    study there and is raised, with a note of the cases done, and no result.
    A thread the interpreter may end at its exit (a daemon thread) writes its
    progress lines once the study returns.

    Errors: feedersweep.Error with the engine's .identifier and message
    (feedersweep:study:n for n, feedersweep:engine:input for a value the
    engine cannot read, feedersweep:study:memory, an OutOfMemoryError, for
    a study too large); feedersweep.LayoutError for an array that cannot be
    read in place.
    """
    started = _time.perf_counter()
    plan = loads if isinstance(loads, dict) else None
    curves = ("VoltVar", "VoltWatt", "PowerFactorByPower")
    if plan is not None and any(curve in kind for kind in plan.get("Add", []) for curve in curves):
        # The control's options and fields are not Python's yet: refused by
        # name rather than solved without the curves.
        error = Error("A plan whose units follow control curves is studied in MATLAB or Octave for now "
                      "(feedersweep_study); Python's study does not run their control yet.")
        error.identifier = "feedersweep:study:control"
        raise error
    given, words = _given_count(n)
    _feedersweep._engine({"what": "cases", "n": given, "forPlan": plan is not None, "given": words}, None)
    m = int(given)
    limits = (("Ampacity", ampacity), ("ReverseFlow", reverse_flow), ("ReverseFlowBranches", reverse_flow_branches),
              ("VoltageChange", voltage_change))
    options = _study_options(plan is not None, threads, chunk_size, band, base_voltage, keep, progress, limits)
    limits_asked = any(value is not None for _, value in limits)
    if limits_asked and output is not None:
        # Python's file holds no limits' fields nor their fingerprint yet:
        # such a file would be another study's in silence.
        error = Error("A study asking a limit cannot be saved from Python yet ('output'); save its result from "
                      "MATLAB or Octave, or keep it in memory.")
        error.identifier = "feedersweep:study:Output"
        raise error
    request = {"what": "chunk", "first": 1.0, "count": float(m), "threads": options["threads"],
               "baseVoltage": options["baseVoltage"], "band": options["band"], "keep": options["keep"],
               "Z": _doubles(Z), "loads": None if plan is not None else _cases_array(loads), "V0": _cases_array(V0)}
    # A plan's units: each kind's installed power per case, as
    # feedersweep_study keeps it with or without a limit.
    with_installed = plan is not None and len(plan.get("Add", [])) > 0
    if limits_asked or with_installed:
        request["limits"] = {"ampacity": None if ampacity is None else _np.asarray(ampacity, dtype=float).reshape(-1),
                             "reverseFlow": None if reverse_flow is None else float(reverse_flow),
                             "reverseBranches": None if reverse_flow_branches is None
                             else _np.asarray(reverse_flow_branches, dtype=float).reshape(-1),
                             "voltageChange": None if voltage_change is None else float(voltage_change),
                             "installed": with_installed}
    result = Study()
    if m > 0 and (limits_asked or with_installed):
        values = _feedersweep._engine(dict(request, run={
            "column": 1.0, "piece": options["piece"], "progress": float(options["progress"]), "done": 0.0,
            "total": float(m), "elapsed": _time.perf_counter() - started, "shownAt": -1.0, "shown": 0.0,
            "endLine": True}), None if plan is None else _plan_value(plan), _FIGURES + 1 + len(_LIMIT_FIELDS))
        limit_values = values[_FIGURES + 1:]
        values = values[:_FIGURES]
    elif m > 0:
        # The whole run in one request, as feedersweep_study makes it when
        # nothing is asked of the host between chunks.
        request["run"] = {"column": 1.0, "piece": options["piece"], "progress": float(options["progress"]),
                          "done": 0.0, "total": float(m), "elapsed": _time.perf_counter() - started,
                          "shownAt": -1.0, "shown": 0.0, "endLine": True}
        values = _feedersweep._engine(request, None if plan is None else _plan_value(plan), _FIGURES)
    else:
        # No case, no request (the engine reads loads of no columns as to be
        # made from a plan): feedersweep_study's empty fields, each node's
        # extremes over no case NaN and its counts 0.
        values = [_np.zeros((1, 0), dtype=complex if name in ("source_power", "losses") else float)
                  for name in _PER_CASE]
        values += [_np.full((35, 1), _np.nan)] * 2 + [_np.zeros((35, 1))] * 2
        values += [_np.zeros((rows, 0), dtype=complex) if name in str(options["keep"]) else _np.zeros((0, 0))
                   for name, rows in zip(_KEPT, (35, 35, 34))]
    del request
    for name, value in zip(_PER_CASE + _PER_NODE, values):
        setattr(result, name, value.reshape(-1))
    result.settled = result.settled != 0
    for name, value in zip(_KEPT, values[len(_PER_CASE) + len(_PER_NODE):]):
        setattr(result, name, value.T if value.size or name in str(options["keep"]) else None)
    result.band = _np.array(options["band"], dtype=float).reshape(-1)
    result.cases = (1, m)
    result.total_cases = m
    result.unsettled = _np.flatnonzero(~result.settled) + 1
    result.with_nan = _np.flatnonzero(_np.isnan(result.min_voltage)) + 1
    if (limits_asked or with_installed) and m > 0:
        got = dict(zip(_LIMIT_FIELDS, limit_values))
        asked = {"max_loading": ampacity, "max_loading_branch": ampacity, "branch_max_current": ampacity,
                 "branch_over_ampacity": ampacity, "reverse_flow_count": reverse_flow,
                 "branch_reverse_count": reverse_flow_branches, "max_voltage_change": voltage_change,
                 "node_change_count": voltage_change}
        for name, value in got.items():
            if name == "violations":
                if limits_asked:
                    setattr(result, name, value.reshape(-1).astype(_np.uint8))
            elif name == "installed":
                if with_installed:
                    setattr(result, name, value)
                    result.installed_generation = _np.array([float(kind["sign"]) < 0 for kind in plan["Add"]])
            elif asked[name] is not None:
                setattr(result, name, value.reshape(-1) if name != "reverse_flow_count" else float(value.item()))
    result.reduced = _np.zeros((0, 0))
    result.fingerprint = _fingerprint(Z, loads, V0, m, plan, options["band"], base_voltage)
    result.elapsed = _time.perf_counter() - started
    if output is not None:
        save(result, output)
    return result


# The study's result file: feedersweep_study's 'Output', as MATLAB and
# Octave write it and read it (study/matfile.h), so that slices of one
# study from any host merge. A result is the variable r, a struct of these
# fields in this order, the kept outputs among them where a study keeps them.
_FILE_VARIABLE = "r"
_FILE_FIELDS = (("cases", "cases"), ("totalCases", "total_cases"), ("passes", "passes"), ("change", "change"),
                ("settled", "settled"), ("minVoltage", "min_voltage"), ("minVoltageNode", "min_voltage_node"),
                ("maxVoltage", "max_voltage"), ("maxVoltageNode", "max_voltage_node"),
                ("sourcePower", "source_power"), ("losses", "losses"), ("nodeMinVoltage", "node_min_voltage"),
                ("nodeMaxVoltage", "node_max_voltage"), ("band", "band"), ("nodeBelowBand", "node_below_band"),
                ("nodeAboveBand", "node_above_band"), ("unsettled", "unsettled"), ("withNaN", "with_nan"),
                ("reduced", "reduced"), ("installed", "installed"), ("installedGeneration", "installed_generation"),
                ("S", "S"), ("V", "V"), ("I", "I"), ("fingerprint", "fingerprint"),
                ("elapsed", "elapsed"))
_PER_CASE_ROWS = ("passes", "change", "settled", "min_voltage", "min_voltage_node", "max_voltage", "max_voltage_node",
                  "source_power", "losses", "unsettled", "with_nan")
_FINGERPRINT_FORMAT = "feedersweep_study fingerprint 2"
_PLAN_FORMAT = "feedersweep_cases plan 1"


def _column_major(x):
    """A value of two dimensions as the hosts hold it: Fortran-ordered,
    float64, complex128 or bool."""
    x = _np.asarray(x)
    if x.dtype.kind in "iu":
        x = x.astype(float)
    return _np.asfortranarray(x)


def _narrowed(x):
    """As Octave holds an array indexed or assigned into: real where every
    imaginary part is zero (-0 too; NaN is not zero)."""
    if _np.iscomplexobj(x) and not _np.any(x.imag):
        return _np.asfortranarray(x.real)
    return x


def _host_columns(value):
    """Loads or V0 as the study's host holds them, 35 x columns."""
    value = _cases_array(value)
    if value.ndim == 2 and value.flags.c_contiguous and value.shape[1] == 35:
        return value.T
    return value


def _probe_cases(n):
    """The cases whose inputs a fingerprint holds, by the engine's rule
    (study/fingerprint.h), as doubles in a (1, k) row."""
    return _np.asarray(_feedersweep._engine({"what": "probes", "n": float(n)}, None, 1)[0]).reshape(1, -1)


def _plan_as_made(plan):
    """A plan as feedersweep_cases holds it, for its digest: base a column,
    each kind's Nodes a column and its Units one number where both ends
    are one, Cycle logical, and the plan's format."""
    made = _plan_value(plan)
    made["format"] = _PLAN_FORMAT
    made["base"] = _narrowed(_column_major(_np.asarray(made["base"]).reshape(-1, 1)))
    made["Cycle"] = bool(made["Cycle"])
    made["Seed"] = float(made["Seed"])
    kinds = []
    for kind in made.get("Add", []):
        kind = dict(kind)
        kind["Nodes"] = _column_major(_np.asarray(kind["Nodes"], dtype=float).reshape(-1, 1))
        units = _np.asarray(kind["Units"], dtype=float).reshape(-1)
        kind["Units"] = float(units[0]) if units.size == 2 and units[0] == units[1] else kind["Units"]
        kind["PowerFactor"] = float(kind["PowerFactor"])
        kinds.append(kind)
    made["Add"] = kinds
    return made


def _time_map(plan):
    """[steps cycle] of a plan's longest profile of more than one step, by
    the engine's rule, as a (1, 2) row, or None."""
    steps = _np.asarray(_feedersweep._engine({"what": "timeMap"}, _plan_value(plan), 1)[0])
    return steps.reshape(1, 2) if steps.size else None


def _fingerprint(Z, loads, V0, n, plan, band, base_voltage):
    """What feedersweep_study's fingerprint holds of this study: Z's 34
    elements, n, BaseVoltage, Band, no Reduce handle, the plan's digest
    (or ''), the probe cases' loads and V0, and a plan's time map."""
    Z = _np.asarray(_doubles(Z))
    probes = _probe_cases(n)
    cases = probes.reshape(-1).astype(int)
    starts = _host_columns(V0)
    if plan is None:
        columns = _host_columns(loads)
        probe_loads = columns[:, 0:1] if columns.shape[1] == 1 and n != 1 else columns[:, cases - 1]
        digest = ""
    else:
        made = _plan_value(plan)
        probe_loads = _np.concatenate(
            [_feedersweep._engine({"what": "loads", "first": float(c), "count": 1.0, "threads": 1.0}, made)[0]
             for c in cases], axis=1) if cases.size else _np.zeros((35, 0))
        # The engine's digest comes as its characters' codes, as the m-code's char() reads them.
        codes = _feedersweep._engine({"what": "digest", "texts": {}}, _plan_as_made(plan))[0]
        digest = "".join(chr(int(code)) for code in _np.asarray(codes).reshape(-1))
    probe_V0 = _np.repeat(starts[:, 0:1], cases.size, axis=1) if starts.shape[1] == 1 and n != 1 \
        else starts[:, cases - 1]
    printed = {
        "format": _FINGERPRINT_FORMAT,
        "Z": _narrowed(_column_major(Z.reshape(-1)[:34].reshape(34, 1))),
        "n": _np.array([[float(n)]]),
        "BaseVoltage": _np.zeros((0, 0)) if base_voltage is None else _np.array([[float(base_voltage)]]),
        "Band": _column_major(_np.asarray(band, dtype=float).reshape(1, 2)),
        "Reduce": "",
        "plan": digest,
        "probeCases": _column_major(probes),
        "probeLoads": _narrowed(_column_major(_np.asarray(probe_loads, dtype=complex))),
        "probeV0": _narrowed(_column_major(_np.asarray(probe_V0, dtype=complex))),
    }
    steps = None if plan is None else _time_map(plan)
    if steps is not None:
        printed["timeMap"] = steps
    return printed


def save(result, path):
    """Saves a feedersweep.Study as the study file at path: the MAT file
    feedersweep_study's 'Output' writes (version 6, uncompressed), the
    variable r holding the very fields, names and classes feedersweep_study
    gives for the same study, so that MATLAB and Octave load it and
    feedersweep_merge joins it with slices saved by them.

    The file is written beside path, synced, read back and renamed over
    path: once save returns, path is the whole result; when it fails
    (feedersweep.Error, feedersweep:study:outputFailed with the system's
    reason, or feedersweep:study:outputTooLarge beyond the format's 2^31
    bytes) path is as it was and nothing is left beside it. path is opened
    by its exact name, whatever its characters."""
    r = {}
    for name, attribute in _FILE_FIELDS:
        value = getattr(result, attribute, None)
        if attribute in ("S", "V", "I", "installed", "installed_generation") and value is None:
            continue
        if attribute in ("S", "V", "I"):
            value = _np.asarray(value).T
        elif attribute == "installed_generation":
            value = _np.asarray(value, dtype=bool).reshape(1, -1)
        elif attribute in ("cases", "band") or attribute in _PER_CASE_ROWS:
            value = _np.asarray(value).reshape(1, -1)
        elif attribute.startswith("node_"):
            value = _np.asarray(value).reshape(-1, 1)
        elif attribute in ("total_cases", "elapsed") and not isinstance(value, dict):
            value = _np.array([[float(value)]])
        if isinstance(value, _np.ndarray):
            value = _column_major(value.astype(float) if value.dtype.kind in "iu" else value)
        elif isinstance(value, dict):
            value = {key: _column_major(v) if isinstance(v, _np.ndarray) else v for key, v in value.items()}
        r[name] = value
    first, last = (int(x) for x in _np.asarray(result.cases).reshape(-1))
    _feedersweep._save(_os.fsencode(path), _FILE_VARIABLE, r, f"The result of cases {first}..{last}")


def load(path):
    """The feedersweep.Study a study file holds (feedersweep.save's, or
    feedersweep_study's and feedersweep_merge's 'Output' from MATLAB or
    Octave, uncompressed or compressed): its fields as study gives them
    (per-case and per-node figures 1-D, source_power, losses, S, V and I
    complex128, settled bool, unsettled and with_nan int64), reduced,
    fingerprint and elapsed as the file holds them.

    A file that cannot be read, is no MAT file of version 5 to 7, is
    damaged, holds no variable r or a value no result holds is refused as
    feedersweep.Error with identifier feedersweep:merge:fileRead,
    fileFormat, fileDamaged, fileVariable or fileValue."""
    r = _feedersweep._load(_os.fsencode(path), _FILE_VARIABLE)
    if not isinstance(r, dict):
        raise Error(f"File {path} holds no result of feedersweep_study as r (a struct scalar).")
    result = Study()
    for name, attribute in _FILE_FIELDS:
        if name not in r:
            if attribute in ("S", "V", "I", "installed", "installed_generation"):
                setattr(result, attribute, None)
                continue
            error = Error(f"File {path} holds no result of feedersweep_study: r has no field {name}.")
            error.identifier = "feedersweep:merge:fileValue"
            raise error
        value = r[name]
        if attribute in ("S", "V", "I"):
            value = _np.asarray(value, dtype=complex).T
        elif attribute in ("source_power", "losses"):
            value = _np.asarray(value, dtype=complex).reshape(-1)
        elif attribute in ("unsettled", "with_nan"):
            value = _np.asarray(value).reshape(-1).astype(_np.int64)
        elif attribute in _PER_CASE_ROWS or attribute.startswith("node_") or attribute == "band":
            value = _np.asarray(value).reshape(-1)
        elif attribute == "cases":
            value = tuple(int(x) for x in _np.asarray(value).reshape(-1))
        elif attribute == "total_cases":
            value = int(_np.asarray(value).reshape(-1)[0])
        elif attribute == "elapsed" and isinstance(value, _np.ndarray):
            value = float(value.reshape(-1)[0])
        setattr(result, attribute, value)
    return result


class Hosting:
    """What feedersweep.hosting returns: feedersweep_hosting's fields in
    snake_case (capacity, unbounded, limit, binding_case, element,
    capacity_by_case, limit_by_case, element_by_case, base_violations,
    by_criterion, load_flows), nodes numbered 0 to 34 by row (35-row
    fields), cases from 1 as the study functions number them."""

    def __repr__(self):
        return f"<feedersweep.Hosting of {self.capacity_by_case.shape[1]} cases, {self.load_flows:.0f} load flows>"


_HOSTING_LIMITS = ("over-voltage", "under-voltage", "thermal", "reverse flow", "trip change", "not settled")
_HOSTING_CRITERIA = ("over_voltage", "under_voltage", "thermal", "reverse_flow", "trip_change", "not_settled")


def hosting(Z, loads, V0, n, *, nodes=None, kind="generation", power_factor=1.0, shape=None, range=(0.0, 10e6),
            resolution=1e3, per_criterion=False, band=(0.95, 1.05), ampacity=None, reverse_flow=None,
            reverse_flow_branches=None, voltage_change=None, base_voltage=None, threads=0, progress=False):
    """Each node's hosting capacity, as feedersweep_hosting searches it in
    MATLAB and Octave (the same engine request, the same bits): for each
    node and case 1 to n, the largest unit in range (VA) that breaks no
    limit of the case, within resolution; a limit counts against the unit
    only where it puts a figure both beyond the limit and further than the
    same case without it. loads: node loads without the unit, laid out as
    study's (arrays); V0 as study's; shape: the unit's multiplier per case
    (n values, or one); the limits as study's. Options are refused by the
    core's rules (feedersweep:hosting:NAME) before any case is solved."""
    if isinstance(n, bool) or not isinstance(n, _numbers.Integral) or n < 0 or n > _LAST_CASE_NUMBER:
        error = Error(f"n must be a whole number of 0 or more; given {_described(n)}.")
        error.identifier = "feedersweep:hosting:n"
        raise error
    given = [("Threads", threads), ("Kind", kind), ("PowerFactor", power_factor), ("Range", list(range)),
             ("Resolution", resolution), ("PerCriterion", bool(per_criterion)), ("Band", list(band)),
             ("Progress", bool(progress))]
    for name, value in (("Nodes", nodes), ("Shape", shape), ("Ampacity", ampacity), ("ReverseFlow", reverse_flow),
                        ("ReverseFlowBranches", reverse_flow_branches), ("VoltageChange", voltage_change),
                        ("BaseVoltage", base_voltage)):
        if value is not None:
            given.append((name, list(_np.asarray(value, dtype=float).reshape(-1)) if _np.ndim(value) else value))
    _feedersweep._engine({"what": "hostingOptions", "options": [_option(name, value) for name, value in given]},
                         None, 1)
    showing = 0
    if progress:
        isatty = getattr(_sys.stdout, "isatty", None)
        showing = 2 if isatty is not None and isatty() else 1
    row = lambda value: _np.asarray(value, dtype=float).reshape(-1)
    empty = _np.zeros(0)
    request = {"what": "hosting", "threads": float(threads), "Z": _doubles(Z), "loads": _cases_array(loads),
               "V0": _cases_array(V0), "nodes": row(range_nodes := (nodes if nodes is not None else _np.arange(1, 35))),
               "kind": kind, "powerFactor": float(power_factor), "shape": empty if shape is None else row(shape),
               "range": row(range), "resolution": float(resolution), "band": row(band),
               "baseVoltage": 0.0 if base_voltage is None else float(base_voltage),
               "ampacity": empty if ampacity is None else row(ampacity),
               "reverseFlow": empty if reverse_flow is None else float(reverse_flow),
               "reverseBranches": empty if reverse_flow_branches is None else row(reverse_flow_branches),
               "voltageChange": empty if voltage_change is None else float(voltage_change),
               "perCriterion": bool(per_criterion), "progress": float(showing)}
    names = ("capacity_by_case", "limit_by_case", "element_by_case", "base_violations", "capacity", "binding_case",
             "limit", "element", "unbounded", "load_flows") + (("by_criterion",) if per_criterion else ())
    values = _feedersweep._engine(request, None, len(names))
    del request
    found = dict(zip(names, values))
    result = Hosting()
    result.capacity = found["capacity"].reshape(-1)
    result.unbounded = found["unbounded"].reshape(-1) != 0
    bits = found["limit"].reshape(-1)
    result.limit = [next((word for k, word in enumerate(_HOSTING_LIMITS) if bit == 2 ** k), "") for bit in bits]
    result.binding_case = found["binding_case"].reshape(-1)
    result.element = found["element"].reshape(-1)
    for name in ("capacity_by_case", "limit_by_case", "element_by_case"):
        setattr(result, name, found[name])
    result.base_violations = found["base_violations"].reshape(-1)
    result.load_flows = float(_np.asarray(found["load_flows"]).reshape(-1)[0])
    result.by_criterion = ({name: found["by_criterion"][:, k] for k, name in enumerate(_HOSTING_CRITERIA)}
                           if per_criterion else None)
    result.nodes = row(range_nodes)
    return result
