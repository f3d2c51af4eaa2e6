// The kernel's logic for eight lanes, run where AVX-512 is not: the sweep of
// kernel_body.h over a pack of eight cases made of two four-lane AVX2 packs,
// each operation that of lanes.h's own pack on either half. It covers what
// the width changes in the kernel (groups of eight, their lane bits, refills,
// the scans) on any processor of the FMA build; the AVX-512 pack itself runs
// only where the processor has it (kernel_test.cpp).
#include "lanes.h"
#include "kernel_body.h"

namespace {

struct Halves {
    static constexpr int lanes = 8;
    Pack low, high;
};
static_assert(Pack::lanes == 4, "compiled for AVX2 with FMA");

KERNEL_INLINE Halves operator+(Halves a, Halves b) { return {a.low + b.low, a.high + b.high}; }
KERNEL_INLINE Halves operator-(Halves a, Halves b) { return {a.low - b.low, a.high - b.high}; }
KERNEL_INLINE Halves operator*(Halves a, Halves b) { return {a.low * b.low, a.high * b.high}; }
KERNEL_INLINE Halves operator/(Halves a, Halves b) { return {a.low / b.low, a.high / b.high}; }
KERNEL_INLINE Halves fma(Halves a, Halves b, Halves c) { return {fma(a.low, b.low, c.low), fma(a.high, b.high, c.high)}; }
KERNEL_INLINE Halves fms(Halves a, Halves b, Halves c) { return {fms(a.low, b.low, c.low), fms(a.high, b.high, c.high)}; }
KERNEL_INLINE void store(double* p, Halves v) {
    store(p, v.low);
    store(p + 4, v.high);
}
struct HalvesMarks {
    PackMarks low, high;
};
KERNEL_INLINE LaneBits lanesExceeding(HalvesMarks marks) {
    return lanesExceeding(marks.low) | lanesExceeding(marks.high) << 4;
}
KERNEL_INLINE LaneBits lanesNotWithin(HalvesMarks marks) {
    return lanesNotWithin(marks.low) | lanesNotWithin(marks.high) << 4;
}
KERNEL_INLINE void markParts(Halves re, Halves im, Halves limit, Halves within, HalvesMarks& marks) {
    markParts(re.low, im.low, limit.low, within.low, marks.low);
    markParts(re.high, im.high, limit.high, within.high, marks.high);
}
KERNEL_INLINE LaneBits bitsEqual(Halves a, Halves b) {
    return bitsEqual(a.low, b.low) | bitsEqual(a.high, b.high) << 4;
}

template <> KERNEL_INLINE Halves loadAs<Halves>(const double* p) { return {loadAs<Pack>(p), loadAs<Pack>(p + 4)}; }
template <> KERNEL_INLINE Halves broadcastAs<Halves>(double v) { return {broadcastAs<Pack>(v), broadcastAs<Pack>(v)}; }
template <> struct MarksOf<Halves> { using type = HalvesMarks; };

}  // namespace

void solveColumnsInHalves(const BatchIO& io, ColumnSource columns, RepeatingCases repeating) {
    solveGroups<Halves>(io, columns, repeating);
}
