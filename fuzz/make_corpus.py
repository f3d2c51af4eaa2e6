#!/usr/bin/env python3
"""Writes the seed corpus (fuzz/corpus/). Each seed is the byte format that
fuzz_call.cpp reads: a header (outputs, inputs, sensible case count,
injected failure), then per input its class, shape and values."""
import pathlib

here = pathlib.Path(__file__).resolve().parent / "corpus"
NAN, TWO_POINT_SEVEN, INT32_MAX, ZERO, TWO = 7, 5, 28, 0, 47  # indices into specialValues
sensible = [0, 0, 0]          # full real double, the size the role needs, sensible values
sensible_complex = [16, 0, 0]


def header(nlhs=5, inputs=5, cases=3, injection=()):
    return [nlhs, (inputs - 5) % 8, (cases - 2) % 9, *(injection or (0,))]


seeds = {
    "valid": header() + sensible * 5,
    "valid-complex": header(nlhs=3) + sensible_complex * 4 + sensible,
    "count-zero": header(cases=0) + sensible * 5,
    "count-fraction": header() + sensible * 4 + [0, 0, 2, TWO_POINT_SEVEN],
    "count-nan": header() + sensible * 4 + [0, 0, 2, NAN],
    "count-int32-max-claimed": header() + sensible * 2 + [0, 6, 0, 0] * 2 + [0, 0, 2, INT32_MAX],
    "count-claimed-3000": header(nlhs=1) + sensible * 2 + [16, 6, 6, 0] * 2 + [0, 0, 0],
    "threads-zero": header(inputs=6) + sensible * 5 + [0, 0, 2, ZERO],
    "threads-two": header(inputs=6) + sensible * 5 + [0, 0, 2, TWO],
    "seven-in-seven-out": header(nlhs=7, inputs=7) + sensible * 7,
    "impedance-single": header() + [3, 0, 0] + sensible * 4,
    "loads-sparse": header() + sensible * 2 + [0xE0, 0, 5, 0] + sensible * 2,
    "loads-nan": header() + sensible * 2 + [0, 0, 1, 0, 5, 0, NAN, 0] + sensible * 2,
    "loads-one-short": header() + sensible * 2 + [0, 2, 0] + sensible * 2,
    "allocation-fails": header(injection=(1, 10, 0)) + sensible * 5,
    "creation-fails": header(injection=(2, 2)) + sensible * 5,
}
here.mkdir(exist_ok=True)
for name, data in seeds.items():
    (here / name).write_bytes(bytes(data))
