"""feedersweep.hosting: the engine's search as feedersweep_hosting asks it
(the search itself is tested against a ladder oracle in C++ and Octave):
here each reported capacity breaks no limit and one resolution above it
does, by solve's figures, and the core's refusals."""
import numpy as np
import pytest

import feedersweep
from test_study import FLAT, LOADS, Z


def test_each_capacity_holds_and_a_step_above_breaks_the_band():
    r = feedersweep.hosting(Z, LOADS[:8], FLAT, 8, nodes=[5, 20], range=(0.0, 20e6), resolution=1e4)
    assert r.capacity.shape == (35,) and np.isnan(r.capacity[0])
    for node in (5, 20):
        for case in range(8):
            size = r.capacity_by_case[node, case]
            if np.isnan(size) or r.limit_by_case[node, case] != 1:
                continue
            for added, breaks in ((size, False), (size + 1e4, True)):
                loads = LOADS[case].astype(complex).copy()
                loads[node] -= added
                base = feedersweep.solve(Z, loads.reshape(1, 35), FLAT, 1, outputs=("V",)).V
                before = feedersweep.solve(Z, LOADS[case].reshape(1, 35), FLAT, 1, outputs=("V",)).V
                high = np.abs(base[0, 1:]).max() / abs(base[0, 0])
                was = np.abs(before[0, 1:]).max() / abs(before[0, 0])
                assert (high > 1.05 and high > was) == breaks, (node, case, added, high)
    assert r.limit[5] in ("over-voltage", "") and r.binding_case[5] >= 1


def test_options_are_refused_by_the_cores_rules():
    for call, identifier in ((lambda: feedersweep.hosting(Z, LOADS[:2], FLAT, 2, nodes=[0]), "feedersweep:hosting:Nodes"),
                             (lambda: feedersweep.hosting(Z, LOADS[:2], FLAT, 2, range=(5e6, 5e6)),
                              "feedersweep:hosting:Range"),
                             (lambda: feedersweep.hosting(Z, LOADS[:2], FLAT, -1), "feedersweep:hosting:n")):
        with pytest.raises(feedersweep.Error) as caught:
            call()
        assert caught.value.identifier == identifier, str(caught.value)
