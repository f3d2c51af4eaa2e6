// Building host arrays for a batch of cases and reading results back, for the
// gateway tests (through the built module and in process alike).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver.h"
#include "sample_feeder.h"
#include "sweep.h"

namespace gateway_test {

using standin::Array;

// The branch values are shared by all cases, while nodeLoad and nodeVoltageStart hold one column
// per case. The helpers below always push to both together, so their lengths stay equal and index
// k means the same case in each.
struct Batch {
    ComplexVector branchImpedance;
    ComplexVector branchSpare;
    std::vector<ComplexVector> nodeLoad;
    std::vector<ComplexVector> nodeVoltageStart;
};

// Gives one case per hour, each at that hour's load level from a flat start. The spare gets a
// plain non-zero fill, 1 - 2i in each branch.
inline Batch sampleDay(int hours = 24) {
    const SampleFeeder feeder = makeSampleFeeder();
    Batch batch{feeder.branchImpedance, ComplexVector(branchCount, {1.0, -2.0}), {}, {}};
    for (int hour = 0; hour < hours; ++hour) {
        batch.nodeLoad.push_back(scaledLoad(feeder, dailyLoadLevel(hour)));
        batch.nodeVoltageStart.push_back(flatStart());
    }
    return batch;
}

// Adds cases to `batch` up to `cases` columns, case k at load level
// levelOf(k) from a flat start.
template <class Level>
void extendBatch(Batch& batch, int cases, Level levelOf) {
    // Numbering goes on from the cases already there, so levelOf receives the case's index in the
    // whole batch: a day of 24 extended to 1501 asks for levels 24 to 1500. A batch that is
    // already long enough is left as it is.
    const SampleFeeder feeder = makeSampleFeeder();
    for (int k = static_cast<int>(batch.nodeLoad.size()); k < cases; ++k) {
        batch.nodeLoad.push_back(scaledLoad(feeder, levelOf(k)));
        batch.nodeVoltageStart.push_back(flatStart());
    }
}

// A rows x columns double array holding the columns' entries in column-major
// order; real (no imaginary data) when `complex` is false.
inline Array hostArray(const std::vector<ComplexVector>& columns, std::size_t rows, bool complex = true) {
    // Walking column by column gives the column-major order. Entries are read unchecked, so each
    // column needs at least `rows` of them; longer ones are cut.
    std::vector<double> real, imag;
    for (const ComplexVector& column : columns)
        for (std::size_t i = 0; i < rows; ++i) {
            real.push_back(column[i].real());
            imag.push_back(column[i].imag());
        }
    return Array(complex ? standin::complexMatrix(rows, columns.size(), real, imag)
                         : standin::realMatrix(rows, columns.size(), real));
}

// The result is a single column; tests that want a row reshape it afterwards.
inline Array hostVector(const ComplexVector& values, bool complex = true) {
    return hostArray({values}, values.size(), complex);
}

// Real and 1 x 1, the form the count and the thread count take.
inline Array hostScalar(double value) { return Array(standin::scalar(value)); }

// Position in `owned` is the argument position: Z, spare, loads, start voltages, count, then
// optionally threads. Tests replace or append entries before calling pointers(), which builds a
// new list each time. The pointers are borrowed and are valid only while the arrays stay in
// `owned`.
struct HostInputs {
    std::vector<Array> owned;
    std::vector<const mxArray*> pointers() const {
        std::vector<const mxArray*> list;
        for (const Array& array : owned) list.push_back(array.get());
        return list;
    }
};

// The count is a double so that tests can pass 2.7 or a negative. It is independent of the batch:
// all columns are handed over even when the count is smaller. The count stays real whatever
// `complex` says.
inline HostInputs hostInputs(const Batch& batch, double count, bool complex = true) {
    HostInputs inputs;
    inputs.owned.push_back(hostVector(batch.branchImpedance, complex));
    inputs.owned.push_back(hostVector(batch.branchSpare, complex));
    inputs.owned.push_back(hostArray(batch.nodeLoad, nodeCount, complex));
    inputs.owned.push_back(hostArray(batch.nodeVoltageStart, nodeCount, complex));
    inputs.owned.push_back(hostScalar(count));
    return inputs;
}

// Entry i of column k lies at k * rows + i, so with 35 rows entry 3 of column 2 is element 73. A
// real array reads back with zero imaginary parts.
inline std::vector<ComplexVector> columnsOf(const mxArray* array, std::size_t rows) {
    std::vector<ComplexVector> columns(array->columns, ComplexVector(rows));
    for (std::size_t k = 0; k < array->columns; ++k)
        for (std::size_t i = 0; i < rows; ++i)
            columns[k][i] = {array->real[k * rows + i], array->complex ? array->imag[k * rows + i] : 0.0};
    return columns;
}

// Index k in each of the five vectors belongs to case k.
struct Reference {
    std::vector<ComplexVector> nodePower, nodeVoltage, branchCurrent;
    std::vector<double> passes, finalVoltageChange;
};

// The same cases solved one by one through the solver itself.
inline Reference solveDirectly(Batch batch, std::size_t count) {
    // The batch is a copy, so the caller's stays unchanged whatever the solver does with its
    // arguments. The result vectors are new for each case, so none starts from its predecessor's
    // values. `count` must not exceed the number of columns.
    Reference out;
    for (std::size_t k = 0; k < count; ++k) {
        ComplexVector s, v, i;
        double change = 0;
        out.passes.push_back(CCsolveFBSM(batch.branchImpedance, batch.branchSpare, batch.nodeLoad[k],
                                         batch.nodeVoltageStart[k], s, v, i, &change));
        out.finalVoltageChange.push_back(change);
        out.nodePower.push_back(s);
        out.nodeVoltage.push_back(v);
        out.branchCurrent.push_back(i);
    }
    return out;
}

// Compares bit patterns, not values: 0.0 and -0.0 differ, and a NaN equals one of the same bits.
// Empty columns skip memcmp, since their data() may be null.
inline bool bitsEqual(const std::vector<ComplexVector>& a, const std::vector<ComplexVector>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].size() != b[k].size() ||
            (!a[k].empty() && std::memcmp(a[k].data(), b[k].data(), a[k].size() * sizeof(a[k][0])) != 0))
            return false;
    return true;
}

// The shape is part of the match: a real row with one element per case, so zero cases need 1 x 0.
inline bool bitsEqual(const std::vector<double>& a, const mxArray* array) {
    return array->rows == 1 && array->columns == a.size() && !array->complex &&
           (a.empty() || std::memcmp(a.data(), array->real.data(), a.size() * sizeof(double)) == 0);
}

// Every output of a successful call against the direct solution of its cases.
inline void expectOutputsMatch(const standin::CallOutcome& outcome, const Reference& expected) {
    // A fatal failure here leaves only this function; the calling test goes on.
    ASSERT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
    const std::size_t rows[] = {nodeCount, nodeCount, branchCount};
    const std::vector<ComplexVector>* columns[] = {&expected.nodePower, &expected.nodeVoltage,
                                                   &expected.branchCurrent};
    // Only the outputs the call returned are compared, so the same check serves calls that ask for
    // one output or for five. Slots count from 0, the messages from 1.
    for (std::size_t slot = 0; slot < outcome.outputs.size() && slot < 3; ++slot) {
        const mxArray* output = outcome.outputs[slot].get();
        ASSERT_NE(output, nullptr) << "output " << slot + 1;
        EXPECT_EQ(output->rows, rows[slot]);
        EXPECT_EQ(output->columns, columns[slot]->size());
        EXPECT_TRUE(output->complex) << "output " << slot + 1 << " must be complex";
        EXPECT_TRUE(bitsEqual(columnsOf(output, rows[slot]), *columns[slot])) << "output " << slot + 1;
    }
    if (outcome.outputs.size() > 3) {
        EXPECT_TRUE(bitsEqual(expected.passes, outcome.outputs[3].get())) << "output 4";
    }
    if (outcome.outputs.size() > 4) {
        EXPECT_TRUE(bitsEqual(expected.finalVoltageChange, outcome.outputs[4].get())) << "output 5";
    }
}

}  // namespace gateway_test
