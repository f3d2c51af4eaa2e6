// The limits' figures a summary reports, from a study's per-case limits:
// how many counted cases break each limit, the worst case of each, and the
// share over each limit by installed generation, the curve every
// hosting-capacity report draws. Plain C++, so that every host's summary
// gives the same figures.
#pragma once

#include <cstddef>
#include <vector>

namespace study {

// The per-case fields of a result, count cases each; a null field was not
// asked. counted: 1 for a case the study's figures count (settled, no NaN).
struct LimitCases {
    std::size_t count = 0;
    const double* violations = nullptr;  // the violation bits
    const double* counted = nullptr;
    const double* maxLoading = nullptr;
    const double* maxLoadingBranch = nullptr;
    const double* maxVoltageChange = nullptr;
    const double* installed = nullptr;   // kinds x count, VA
    std::size_t kinds = 0;
    const double* generation = nullptr;  // kinds: 1 for a kind of generation
};

// The bits of the violations, in order: over the band, under it, over an
// ampacity, reverse flow, the trip change, not settled.
constexpr std::size_t limitBits = 6;

struct LimitSummary {
    double cases[limitBits] = {};  // counted cases with each bit (not settled: of all cases)
    // The worst counted case of the loading and of the change: value, case
    // index from 0 (NaN where none), and the loading's branch.
    double worstLoading, worstLoadingCase, worstLoadingBranch;
    double worstChange, worstChangeCase;
    // Per band of installed generation [k w, (k+1) w): its lower edge (VA),
    // its counted cases, and of them those with each of the first five bits.
    std::vector<double> bands;  // rows of 7, in band order; none without installed power or a width
    bool tooManyBands = false;  // a case's installed power lies beyond mostBands bands (or is not a number)
};

// The most bands of the curve: a million rows of the summary's table.
constexpr double mostBands = 1e6;

// The figures; bandWidth: VA, 0 for no curve.
LimitSummary summarizeLimits(const LimitCases& cases, double bandWidth);

// A hosting search's table read again without another load flow: for each
// of `rows` nodes (capacityByCase, rows x count, column-major), the largest
// size broken in at most a share `share` of its judged cases (NaN ones left
// out): with the judged capacities in ascending order c(1) <= ... <= c(m),
// a size s breaks case i when s > c(i), so the answer is c(floor(share m)
// + 1), the smallest for share 0, NaN for none judged; and, given each
// case's group (1 .. groups, e.g. its month; null for none), the smallest
// judged capacity of each group (rows x groups, NaN where none).
void hostingTable(const double* capacityByCase, std::size_t rows, std::size_t count, double share,
                  const double* group, std::size_t groups, double* byShare, double* byGroup);

}  // namespace study
