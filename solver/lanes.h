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
// The pack follows the instruction set the kernel is compiled for: AVX-512
// with FMA (eight lanes; the second compilation of the kernel in the Linux
// x86-64 FMA build, kernel_wide.cpp), AVX2 with FMA (four; the x86-64 set
// above baseline a build configures), baseline x86-64 SSE2 (two) or AArch64
// NEON (two). AArch64 always has fused multiply-add, so its builds fuse, as
// the x86-64 FMA builds do.
//
// Only the kernel's translation units include this header. Everything here
// has internal linkage, so no copy compiled for AVX can stand in for code
// that runs before the processor check, nor one compiled for AVX-512 for
// the four-lane kernel's.
#pragma once

#if defined(__aarch64__) && defined(__APPLE__) && defined(__GLIBC__)
// The macOS cross build compiles against glibc's headers (cmake/macos.cmake),
// whose 64-bit integers are long where macOS's are long long; clang cannot
// name NEON vectors of long for an Apple target. The vectors take macOS's type.
#include <cstdint>
#define int64_t long long
#define uint64_t unsigned long long
#include <arm_neon.h>
#undef int64_t
#undef uint64_t
#elif defined(__aarch64__)
#include <arm_neon.h>
#else
#include <immintrin.h>
#endif

#include <cstdint>
#include <cstring>

// The kernel's small operations must dissolve into the sweep's straight-line
// code; a call per complex product would cost more than the product.
#define KERNEL_INLINE inline __attribute__((always_inline))

namespace {

#if (defined(__FMA__) && defined(__AVX2__)) || defined(__aarch64__)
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
// Two sets of lanes gathered over many elements before one conversion to
// bits each: those where a part's magnitude exceeds a limit and neither part
// is NaN (exceeding), and those whose parts are not both within a bound (a
// NaN part is not within). markParts adds one element's parts to both.
struct WithinMarks {
    LaneBits exceeding = 0, notWithin = 0;
};
KERNEL_INLINE LaneBits lanesExceeding(WithinMarks marks) { return marks.exceeding; }
KERNEL_INLINE LaneBits lanesNotWithin(WithinMarks marks) { return marks.notWithin; }
KERNEL_INLINE void markParts(double re, double im, double limit, double within, WithinMarks& marks) {
    marks.notWithin |= !(absolute(re) <= within && absolute(im) <= within);
    marks.exceeding |= (greaterThan(absolute(re), limit) | greaterThan(absolute(im), limit)) & ordered(re, im);
}
KERNEL_INLINE LaneBits bitsEqual(double a, double b) {
    std::uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

#if defined(__aarch64__)
// Two cases per 128-bit NEON register. A comparison gives a lane all ones or
// all zeros, read back as one bit per lane.
struct Pack {
    static constexpr int lanes = 2;
    float64x2_t v;
};
KERNEL_INLINE Pack operator+(Pack a, Pack b) { return {vaddq_f64(a.v, b.v)}; }
KERNEL_INLINE Pack operator-(Pack a, Pack b) { return {vsubq_f64(a.v, b.v)}; }
KERNEL_INLINE Pack operator*(Pack a, Pack b) { return {vmulq_f64(a.v, b.v)}; }
KERNEL_INLINE Pack operator/(Pack a, Pack b) { return {vdivq_f64(a.v, b.v)}; }
// vfmaq_f64(c, a, b) is c + a * b, rounded once.
KERNEL_INLINE Pack fma(Pack a, Pack b, Pack c) { return {vfmaq_f64(c.v, a.v, b.v)}; }
// NEON's fused subtraction (vfmsq_f64) gives c - a * b, whose sign of zero
// differs from a * b - c when the two are equal; negating c first is exact and
// gives fma(a, b, -c) itself, the one-case path's operation.
KERNEL_INLINE Pack fms(Pack a, Pack b, Pack c) { return {vfmaq_f64(vnegq_f64(c.v), a.v, b.v)}; }
KERNEL_INLINE void store(double* p, Pack v) { vst1q_f64(p, v.v); }
KERNEL_INLINE Pack absolute(Pack a) { return {vabsq_f64(a.v)}; }
KERNEL_INLINE LaneBits laneBitsOf(uint64x2_t mask) {
    return static_cast<LaneBits>((vgetq_lane_u64(mask, 0) & 1) | (vgetq_lane_u64(mask, 1) & 2));
}
struct PackMarks {
    uint64x2_t exceeding = vdupq_n_u64(0), notWithin = vdupq_n_u64(0);
};
KERNEL_INLINE LaneBits lanesExceeding(PackMarks marks) { return laneBitsOf(marks.exceeding); }
KERNEL_INLINE LaneBits lanesNotWithin(PackMarks marks) { return laneBitsOf(marks.notWithin); }
KERNEL_INLINE void markParts(Pack re, Pack im, Pack limit, Pack within, PackMarks& marks) {
    const Pack magnitudeRe = absolute(re), magnitudeIm = absolute(im);
    // <= is false for a NaN, so a NaN part counts as not within.
    const uint64x2_t bothWithin = vandq_u64(vcleq_f64(magnitudeRe.v, within.v), vcleq_f64(magnitudeIm.v, within.v));
    marks.notWithin = vornq_u64(marks.notWithin, bothWithin);
    const uint64x2_t exceeds = vorrq_u64(vcgtq_f64(magnitudeRe.v, limit.v), vcgtq_f64(magnitudeIm.v, limit.v));
    const uint64x2_t ordered = vandq_u64(vceqq_f64(re.v, re.v), vceqq_f64(im.v, im.v));
    marks.exceeding = vorrq_u64(marks.exceeding, vandq_u64(exceeds, ordered));
}
// No blendLanes: kernel_body.h writes what it would blend.
constexpr bool packBlendsLanes = false;
KERNEL_INLINE LaneBits bitsEqual(Pack a, Pack b) {
    return laneBitsOf(vceqq_u64(vreinterpretq_u64_f64(a.v), vreinterpretq_u64_f64(b.v)));
}
#elif defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512VL__) && defined(__FMA__)
// Eight cases per 512-bit register, fused multiply-add in every lane. A
// comparison gives the lanes' bits as a mask register, with nothing to move.
struct Pack {
    static constexpr int lanes = 8;
    __m512d v;
};
KERNEL_INLINE Pack operator+(Pack a, Pack b) { return {_mm512_add_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator-(Pack a, Pack b) { return {_mm512_sub_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator*(Pack a, Pack b) { return {_mm512_mul_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator/(Pack a, Pack b) { return {_mm512_div_pd(a.v, b.v)}; }
KERNEL_INLINE Pack fma(Pack a, Pack b, Pack c) { return {_mm512_fmadd_pd(a.v, b.v, c.v)}; }
KERNEL_INLINE Pack fms(Pack a, Pack b, Pack c) { return {_mm512_fmsub_pd(a.v, b.v, c.v)}; }
KERNEL_INLINE void store(double* p, Pack v) { _mm512_store_pd(p, v.v); }
KERNEL_INLINE Pack absolute(Pack a) { return {_mm512_andnot_pd(_mm512_set1_pd(-0.0), a.v)}; }
// The marks keep each lane's largest magnitude of a part so far, compared
// as integers: the bits of magnitudes order as the magnitudes do, a NaN's
// above infinity's, so a NaN stays the largest. Per element two maxima in
// place of five comparisons and their ORs; the limits, the same at every
// call, are kept for the conversion to bits. A lane exceeds only where no
// part it was given is NaN, fewer lanes than the per-element marks of the
// other packs: a lane with a NaN is never within, so the convergence test
// takes it element by element, which decides it as those marks would.
struct PackMarks {
    __m512i largest = _mm512_setzero_si512();
    __m512d limit = _mm512_setzero_pd(), within = _mm512_setzero_pd();
};
KERNEL_INLINE __m512d largestPart(PackMarks marks) { return _mm512_castsi512_pd(marks.largest); }
KERNEL_INLINE LaneBits lanesExceeding(PackMarks marks) {
    return _mm512_cmp_pd_mask(largestPart(marks), marks.limit, _CMP_GT_OQ);
}
KERNEL_INLINE LaneBits lanesNotWithin(PackMarks marks) {
    return _mm512_cmp_pd_mask(largestPart(marks), marks.within, _CMP_NLE_UQ);
}
KERNEL_INLINE void markParts(Pack re, Pack im, Pack limit, Pack within, PackMarks& marks) {
    const __m512i magnitude = _mm512_set1_epi64(0x7fffffffffffffff);
    const __m512i magnitudeRe = _mm512_and_si512(_mm512_castpd_si512(re.v), magnitude);
    const __m512i magnitudeIm = _mm512_and_si512(_mm512_castpd_si512(im.v), magnitude);
    // Zero-masked over every lane: the plain maximum's undefined source
    // trips GCC 12's warning of an uninitialised value.
    marks.largest = _mm512_maskz_max_epu64(0xff, marks.largest, _mm512_maskz_max_epu64(0xff, magnitudeRe, magnitudeIm));
    marks.limit = limit.v;
    marks.within = within.v;
}
KERNEL_INLINE LaneBits bitsEqual(Pack a, Pack b) {
    return _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(a.v), _mm512_castpd_si512(b.v));
}
// `taken`'s values in the given lanes, `kept`'s in the others.
constexpr bool packBlendsLanes = true;
KERNEL_INLINE Pack blendLanes(Pack kept, LaneBits lanes, Pack taken) {
    return {_mm512_mask_mov_pd(kept.v, static_cast<__mmask8>(lanes), taken.v)};
}
#elif defined(__AVX2__) && defined(__FMA__)
// Four cases per 256-bit register, fused multiply-add in every lane.
struct Pack {
    static constexpr int lanes = 4;
    __m256d v;
};
KERNEL_INLINE Pack operator+(Pack a, Pack b) { return {_mm256_add_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator-(Pack a, Pack b) { return {_mm256_sub_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator*(Pack a, Pack b) { return {_mm256_mul_pd(a.v, b.v)}; }
KERNEL_INLINE Pack operator/(Pack a, Pack b) { return {_mm256_div_pd(a.v, b.v)}; }
KERNEL_INLINE Pack fma(Pack a, Pack b, Pack c) { return {_mm256_fmadd_pd(a.v, b.v, c.v)}; }
KERNEL_INLINE Pack fms(Pack a, Pack b, Pack c) { return {_mm256_fmsub_pd(a.v, b.v, c.v)}; }
KERNEL_INLINE void store(double* p, Pack v) { _mm256_store_pd(p, v.v); }
KERNEL_INLINE Pack absolute(Pack a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
// The same tests as for doubles, combined in the register: one mask to move
// for each set of marks, when the scan asks for it.
struct PackMarks {
    __m256d exceeding = _mm256_setzero_pd(), notWithin = _mm256_setzero_pd();
};
KERNEL_INLINE LaneBits lanesExceeding(PackMarks marks) { return _mm256_movemask_pd(marks.exceeding); }
KERNEL_INLINE LaneBits lanesNotWithin(PackMarks marks) { return _mm256_movemask_pd(marks.notWithin); }
KERNEL_INLINE void markParts(Pack re, Pack im, Pack limit, Pack within, PackMarks& marks) {
    const Pack magnitudeRe = absolute(re), magnitudeIm = absolute(im);
    const __m256d notWithin = _mm256_or_pd(_mm256_cmp_pd(magnitudeRe.v, within.v, _CMP_NLE_UQ),
                                           _mm256_cmp_pd(magnitudeIm.v, within.v, _CMP_NLE_UQ));
    marks.notWithin = _mm256_or_pd(marks.notWithin, notWithin);
    const __m256d exceeds = _mm256_or_pd(_mm256_cmp_pd(magnitudeRe.v, limit.v, _CMP_GT_OQ),
                                         _mm256_cmp_pd(magnitudeIm.v, limit.v, _CMP_GT_OQ));
    marks.exceeding = _mm256_or_pd(marks.exceeding, _mm256_and_pd(exceeds, _mm256_cmp_pd(re.v, im.v, _CMP_ORD_Q)));
}
// No blendLanes: kernel_body.h writes what it would blend.
constexpr bool packBlendsLanes = false;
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
KERNEL_INLINE Pack fma(Pack a, Pack b, Pack c) { return a * b + c; }
KERNEL_INLINE Pack fms(Pack a, Pack b, Pack c) { return a * b - c; }
KERNEL_INLINE void store(double* p, Pack v) { _mm_store_pd(p, v.v); }
KERNEL_INLINE Pack absolute(Pack a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
struct PackMarks {
    __m128d exceeding = _mm_setzero_pd(), notWithin = _mm_setzero_pd();
};
KERNEL_INLINE LaneBits lanesExceeding(PackMarks marks) { return _mm_movemask_pd(marks.exceeding); }
KERNEL_INLINE LaneBits lanesNotWithin(PackMarks marks) { return _mm_movemask_pd(marks.notWithin); }
KERNEL_INLINE void markParts(Pack re, Pack im, Pack limit, Pack within, PackMarks& marks) {
    const Pack magnitudeRe = absolute(re), magnitudeIm = absolute(im);
    const __m128d notWithin = _mm_or_pd(_mm_cmpnle_pd(magnitudeRe.v, within.v), _mm_cmpnle_pd(magnitudeIm.v, within.v));
    marks.notWithin = _mm_or_pd(marks.notWithin, notWithin);
    const __m128d exceeds = _mm_or_pd(_mm_cmpgt_pd(magnitudeRe.v, limit.v), _mm_cmpgt_pd(magnitudeIm.v, limit.v));
    marks.exceeding = _mm_or_pd(marks.exceeding, _mm_and_pd(exceeds, _mm_cmpord_pd(re.v, im.v)));
}
// No blendLanes: kernel_body.h writes what it would blend.
constexpr bool packBlendsLanes = false;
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
#if defined(__aarch64__)
template <> KERNEL_INLINE Pack loadAs<Pack>(const double* p) { return {vld1q_f64(p)}; }
template <> KERNEL_INLINE Pack broadcastAs<Pack>(double v) { return {vdupq_n_f64(v)}; }
#elif defined(__AVX512F__) && defined(__AVX512DQ__) && defined(__AVX512VL__) && defined(__FMA__)
template <> KERNEL_INLINE Pack loadAs<Pack>(const double* p) { return {_mm512_load_pd(p)}; }
template <> KERNEL_INLINE Pack broadcastAs<Pack>(double v) { return {_mm512_set1_pd(v)}; }
#elif defined(__AVX2__) && defined(__FMA__)
template <> KERNEL_INLINE Pack loadAs<Pack>(const double* p) { return {_mm256_load_pd(p)}; }
template <> KERNEL_INLINE Pack broadcastAs<Pack>(double v) { return {_mm256_set1_pd(v)}; }
#else
template <> KERNEL_INLINE Pack loadAs<Pack>(const double* p) { return {_mm_load_pd(p)}; }
template <> KERNEL_INLINE Pack broadcastAs<Pack>(double v) { return {_mm_set1_pd(v)}; }
#endif

// One lane's values out of a working vector (element k of a W-lane vector
// at from[k * 2W], see kernel_body.h) into consecutive doubles of a result:
// `to` holds element k at to[k * step], step 1 (parts apart) or 2 (parts
// interleaved: copyLanePair writes both, the imaginary parts taken from W
// after the real ones). Negated where asked (the sign flipped, as -x is),
// and every NaN stored as the one quiet NaN (which NaN an operation returns
// depends on its operands' order, which the compiler chooses). With AVX2,
// four elements at a time: four loads into one register, one test for NaN
// and one store instead of four of each (a gather instruction was slower
// on AMD's Zen 3); the rest one by one.
KERNEL_INLINE double quietIfNaN(double x) { return x != x ? __builtin_nan("") : x; }

#if defined(__AVX2__)
template <int W>
KERNEL_INLINE __m256d fourOfLane(const double* from, __m256d sign) {
    const __m256d v = _mm256_xor_pd(_mm256_setr_pd(from[0], from[2 * W], from[4 * W], from[6 * W]), sign);
    return _mm256_blendv_pd(v, _mm256_set1_pd(__builtin_nan("")), _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
}
#endif

template <int W>
KERNEL_INLINE void copyLane(double* to, const double* from, int rows, bool negate) {
    int k = 0;
#if defined(__AVX2__)
    const __m256d sign = _mm256_set1_pd(negate ? -0.0 : 0.0);
    for (; k + 4 <= rows; k += 4) _mm256_storeu_pd(to + k, fourOfLane<W>(from + k * 2 * W, sign));
#endif
    for (; k < rows; ++k) to[k] = quietIfNaN(negate ? -from[k * 2 * W] : from[k * 2 * W]);
}

template <int W>
KERNEL_INLINE void copyLanePair(double* to, const double* from, int rows, bool negateImag) {
    int k = 0;
#if defined(__AVX2__)
    const __m256d realSign = _mm256_setzero_pd(), imagSign = _mm256_set1_pd(negateImag ? -0.0 : 0.0);
    for (; k + 4 <= rows; k += 4) {
        const __m256d re = fourOfLane<W>(from + k * 2 * W, realSign);
        const __m256d im = fourOfLane<W>(from + k * 2 * W + W, imagSign);
        const __m256d low = _mm256_unpacklo_pd(re, im), high = _mm256_unpackhi_pd(re, im);  // 0 and 2, 1 and 3
        _mm256_storeu_pd(to + 2 * k, _mm256_permute2f128_pd(low, high, 0x20));
        _mm256_storeu_pd(to + 2 * k + 4, _mm256_permute2f128_pd(low, high, 0x31));
    }
#endif
    for (; k < rows; ++k) {
        to[2 * k] = quietIfNaN(from[k * 2 * W]);
        to[2 * k + 1] = quietIfNaN(negateImag ? -from[k * 2 * W + W] : from[k * 2 * W + W]);
    }
}

template <class T> constexpr int laneCount = T::lanes;
template <> constexpr int laneCount<double> = 1;

template <class T> struct MarksOf { using type = PackMarks; };
template <> struct MarksOf<double> { using type = WithinMarks; };
template <class T> using Marks = typename MarksOf<T>::type;

}  // namespace
