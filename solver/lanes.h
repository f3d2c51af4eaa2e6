// The number types the sweep kernel is written over: a plain double (one
// case) and a pack of doubles holding one case per lane. Every operation of a
// pack is the same IEEE operation as on a double, lane by lane, so a case
// gives the same bits in either form. Fused multiply-add happens only where
// the kernel calls fma(), which fuses when the translation unit is compiled
// for FMA and rounds the product first otherwise; the compiler itself must
// never contract (-ffp-contract=off). fms(a, b, c) is fma(a, b, -c) without
// the separate negation (x - y is x + (-y) in IEEE arithmetic), fused exactly
// where fma fuses.
//
// Only the kernel's translation unit includes this header. Everything here has
// internal linkage, so no copy compiled for AVX can stand in for code that
// runs before the processor check.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// The kernel's small operations must dissolve into the sweep's straight-line
// code; a call per complex product would cost more than the product.
#define KERNEL_INLINE inline __attribute__((always_inline))

namespace {

#if defined(__FMA__) && defined(__AVX2__)
constexpr bool fusedMultiplyAdd = true;
#else
constexpr bool fusedMultiplyAdd = false;
#endif

// A set of lanes, one bit per lane (bit j for lane j).
using LaneBits = unsigned;

KERNEL_INLINE double fma(double a, double b, double c) {
    if constexpr (fusedMultiplyAdd) return __builtin_fma(a, b, c);
    else return a * b + c;
}
KERNEL_INLINE double fms(double a, double b, double c) {
    if constexpr (fusedMultiplyAdd) return __builtin_fma(a, b, -c);
    else return a * b - c;
}
KERNEL_INLINE void store(double* p, double v) { *p = v; }
KERNEL_INLINE LaneBits greaterThan(double a, double b) { return a > b; }
KERNEL_INLINE LaneBits ordered(double a, double b) { return !(a != a) && !(b != b); }
KERNEL_INLINE double absolute(double a) { return __builtin_fabs(a); }
// The lanes whose changes are not within a bound in both parts (a NaN part
// is not within), gathered over many elements before one conversion to bits.
struct WithinMarks {
    LaneBits notWithin = 0;
};
KERNEL_INLINE LaneBits laneBits(WithinMarks marks) { return marks.notWithin; }
// Returns the lanes where a part's magnitude exceeds `limit` and neither part
// is NaN; marks those whose parts are not both within `within`.
KERNEL_INLINE LaneBits partsExceed(double re, double im, double limit, double within, WithinMarks& marks) {
    marks.notWithin |= !(absolute(re) <= within && absolute(im) <= within);
    return (greaterThan(absolute(re), limit) | greaterThan(absolute(im), limit)) & ordered(re, im);
}
KERNEL_INLINE LaneBits bitsEqual(double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

#if defined(__AVX2__)
// Four cases per 256-bit register.
struct Pack {
    static constexpr int lanes = 4;
    __m256d v;
};
KERNEL_INLINE Pack operator+(Pack a, Pack b) { return {_mm256_add_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator-(Pack a, Pack b) { return {_mm256_sub_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator*(Pack a, Pack b) { return {_mm256_mul_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator/(Pack a, Pack b) { return {_mm256_div_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator-(Pack a) { return {_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))}; }
KERNEL_INLINE Pack fma(Pack a, Pack b, Pack c) {
#if defined(__FMA__)
    return {_mm256_fmadd_pd(a.v, b.v, c.v)};
#else
    return a * b + c;
#endif
}
KERNEL_INLINE Pack fms(Pack a, Pack b, Pack c) {
#if defined(__FMA__)
    return {_mm256_fmsub_pd(a.v, b.v, c.v)};
#else
    return a * b - c;
#endif
}
KERNEL_INLINE void store(double* p, Pack v) { _mm256_store_pd(p, v.v); }
KERNEL_INLINE Pack absolute(Pack a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
// The same tests as for doubles, combined in the register: one mask to move
// per element, and one for the marks at the end.
struct PackMarks {
    __m256d notWithin = _mm256_setzero_pd();
};
KERNEL_INLINE LaneBits laneBits(PackMarks marks) { return _mm256_movemask_pd(marks.notWithin); }
KERNEL_INLINE LaneBits partsExceed(Pack re, Pack im, Pack limit, Pack within, PackMarks& marks) {
    const Pack magnitudeRe = absolute(re), magnitudeIm = absolute(im);
    const __m256d notWithin = _mm256_or_pd(_mm256_cmp_pd(magnitudeRe.v, within.v, _CMP_NLE_UQ),
                                           _mm256_cmp_pd(magnitudeIm.v, within.v, _CMP_NLE_UQ));
    marks.notWithin = _mm256_or_pd(marks.notWithin, notWithin);
    const __m256d exceeds = _mm256_or_pd(_mm256_cmp_pd(magnitudeRe.v, limit.v, _CMP_GT_OQ),
                                         _mm256_cmp_pd(magnitudeIm.v, limit.v, _CMP_GT_OQ));
    return _mm256_movemask_pd(_mm256_and_pd(exceeds, _mm256_cmp_pd(re.v, im.v, _CMP_ORD_Q)));
}
KERNEL_INLINE LaneBits bitsEqual(Pack a, Pack b) {
    const __m256i equal = _mm256_cmpeq_epi64(_mm256_castpd_si256(a.v), _mm256_castpd_si256(b.v));
    return _mm256_movemask_pd(_mm256_castsi256_pd(equal));
}
#else
// Two cases per 128-bit register: the baseline x86-64 instruction set.
struct Pack {
    static constexpr int lanes = 2;
    __m128d v;
};
KERNEL_INLINE Pack operator+(Pack a, Pack b) { return {_mm_add_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator-(Pack a, Pack b) { return {_mm_sub_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator*(Pack a, Pack b) { return {_mm_mul_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator/(Pack a, Pack b) { return {_mm_div_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator-(Pack a) { return {_mm_xor_pd(a.v, _mm_set1_pd(-0.0))}; }
KERNEL_INLINE Pack fma(Pack a, Pack b, Pack c) { return a * b + c; }
KERNEL_INLINE Pack fms(Pack a, Pack b, Pack c) { return a * b - c; }
KERNEL_INLINE void store(double* p, Pack v) { _mm_store_pd(p, v.v); }
KERNEL_INLINE Pack absolute(Pack a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
struct PackMarks {
    __m128d notWithin = _mm_setzero_pd();
};
KERNEL_INLINE LaneBits laneBits(PackMarks marks) { return _mm_movemask_pd(marks.notWithin); }
KERNEL_INLINE LaneBits partsExceed(Pack re, Pack im, Pack limit, Pack within, PackMarks& marks) {
    const Pack magnitudeRe = absolute(re), magnitudeIm = absolute(im);
    const __m128d notWithin = _mm_or_pd(_mm_cmpnle_pd(magnitudeRe.v, within.v), _mm_cmpnle_pd(magnitudeIm.v, within.v));
    marks.notWithin = _mm_or_pd(marks.notWithin, notWithin);
    const __m128d exceeds = _mm_or_pd(_mm_cmpgt_pd(magnitudeRe.v, limit.v), _mm_cmpgt_pd(magnitudeIm.v, limit.v));
    return _mm_movemask_pd(_mm_and_pd(exceeds, _mm_cmpord_pd(re.v, im.v)));
}
KERNEL_INLINE LaneBits bitsEqual(Pack a, Pack b) {
    // No 64-bit integer compare before SSE4.1: both 32-bit halves must match.
    const __m128i halves = _mm_cmpeq_epi32(_mm_castpd_si128(a.v), _mm_castpd_si128(b.v));
    const __m128i both = _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_movemask_pd(_mm_castsi128_pd(both));
}
#endif

// Loading and broadcasting name the number type, which no argument gives.
template <class T> T loadAs(const double* p);
template <class T> T broadcastAs(double v);
template <> KERNEL_INLINE double loadAs<double>(const double* p) { return *p; }
template <> KERNEL_INLINE double broadcastAs<double>(double v) { return v; }
#if defined(__AVX2__)
template <> KERNEL_INLINE Pack loadAs<Pack>(const double* p) { return {_mm256_load_pd(p)}; }
template <> KERNEL_INLINE Pack broadcastAs<Pack>(double v) { return {_mm256_set1_pd(v)}; }
#else
template <> KERNEL_INLINE Pack loadAs<Pack>(const double* p) { return {_mm_load_pd(p)}; }
template <> KERNEL_INLINE Pack broadcastAs<Pack>(double v) { return {_mm_set1_pd(v)}; }
#endif

template <class T> constexpr int laneCount = T::lanes;
template <> constexpr int laneCount<double> = 1;

template <class T> struct MarksOf { using type = PackMarks; };
template <> struct MarksOf<double> { using type = WithinMarks; };
template <class T> using Marks = typename MarksOf<T>::type;

}  // namespace
