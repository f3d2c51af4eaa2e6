/*
 * Reduces per-case results to summary figures in two independent calculations that share no state.
 * The first walks the cases once, in order, updating counts, worst cases and the band table
 * together. The second works node by node over a column-major table of capacities, picking one
 * ordered value per node and a minimum per group. Both give NaN for a worst case or capacity that
 * no case supplied.
 */
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace study {

LimitSummary summarizeLimits(const LimitCases& cases, double bandWidth) {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    LimitSummary summary;
    summary.worstLoading = summary.worstLoadingCase = summary.worstLoadingBranch = none;
    summary.worstChange = summary.worstChangeCase = none;
    // A NaN width compares false here, so it gives no curve, as 0 does.
    const bool curve = bandWidth > 0 && cases.installed && cases.kinds > 0;
    for (std::size_t c = 0; c < cases.count; ++c) {
        const unsigned bits = static_cast<unsigned>(cases.violations[c]);
        // Tested before the skip below, because this bit is counted over all cases, counted or
        // not.
        if (bits & 32u) summary.cases[5] += 1;
        if (cases.counted[c] == 0) continue;
        for (std::size_t b = 0; b < 5; ++b)
            if (bits & (1u << b)) summary.cases[b] += 1;
        // The first of equal worst cases, as max gives it.
        if (cases.maxLoading && (std::isnan(summary.worstLoading) || cases.maxLoading[c] > summary.worstLoading)) {
            summary.worstLoading = cases.maxLoading[c];
            summary.worstLoadingCase = static_cast<double>(c);
            summary.worstLoadingBranch = cases.maxLoadingBranch[c];
        }
        if (cases.maxVoltageChange &&
            (std::isnan(summary.worstChange) || cases.maxVoltageChange[c] > summary.worstChange)) {
            summary.worstChange = cases.maxVoltageChange[c];
            summary.worstChangeCase = static_cast<double>(c);
        }
        if (!curve) continue;
        double installed = 0;
        for (std::size_t k = 0; k < cases.kinds; ++k)
            if (cases.generation[k] != 0) installed += cases.installed[c * cases.kinds + k];
        // Installed power is 0 or more: the whole part is the band (no
        // floor, which the macOS bundle does not import).
        const double at = installed / bandWidth;
        // The negated test also catches NaN, and it must come before the cast, which is undefined
        // for a value out of range. Returning here leaves the other figures covering only the
        // cases up to this one.
        if (!(at >= 0 && at < mostBands)) {
            summary.tooManyBands = true;
            return summary;
        }
        const std::size_t band = static_cast<std::size_t>(at);
        // Adds every band up to this one, so bands without cases keep rows of zeros. With a width
        // of 100 and 250 installed, at is 2.5, band is 2, and the table grows to 21 values with
        // edges 0, 100 and 200.
        while (summary.bands.size() < 7 * (band + 1)) {
            summary.bands.push_back(static_cast<double>(summary.bands.size() / 7) * bandWidth);
            summary.bands.insert(summary.bands.end(), 6, 0.0);
        }
        // Taken after the growth, which may move the vector's storage.
        double* row = &summary.bands[7 * band];
        row[1] += 1;
        for (std::size_t b = 0; b < 5; ++b)
            if (bits & (1u << b)) row[2 + b] += 1;
    }
    return summary;
}

void hostingTable(const double* capacityByCase, std::size_t rows, std::size_t count, double share,
                  const double* group, std::size_t groups, double* byShare, double* byGroup) {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> judged;
    for (std::size_t row = 0; row < rows; ++row) {
        judged.clear();
        for (std::size_t c = 0; c < count; ++c) {
            const double capacity = capacityByCase[c * rows + row];
            if (!std::isnan(capacity)) judged.push_back(capacity);
        }
        // share m is at most m: its whole part indexes the ascending
        // capacities (put in place alone: the macOS bundle imports no sort).
        std::size_t at = static_cast<std::size_t>(share * static_cast<double>(judged.size()));
        // Share 1 of 10 judged gives 10, one past the end, so it becomes 9, the largest capacity.
        // Share 0.25 gives 2, the third smallest.
        if (at >= judged.size() && !judged.empty()) at = judged.size() - 1;
        if (!judged.empty()) std::nth_element(judged.begin(), judged.begin() + static_cast<std::ptrdiff_t>(at), judged.end());
        byShare[row] = judged.empty() ? none : judged[at];
        for (std::size_t g = 0; g < groups; ++g) byGroup[g * rows + row] = none;
        if (!group) continue;
        for (std::size_t c = 0; c < count; ++c) {
            const double capacity = capacityByCase[c * rows + row];
            // Groups count from 1. The index is used unchecked, so each must be a whole number
            // from 1 to groups.
            const std::size_t g = static_cast<std::size_t>(group[c]) - 1;
            double& lowest = byGroup[g * rows + row];
            if (!std::isnan(capacity) && (std::isnan(lowest) || capacity < lowest)) lowest = capacity;
        }
    }
}

}  // namespace study
