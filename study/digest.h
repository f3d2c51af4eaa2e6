// The digests of a study's fingerprint: values (text, numbers) made into
// 16-bit words and hashed twice into 14 hexadecimal digits, the very text
// the m-code's number_digest made of them, whichever host asks. A plan's
// digest (planDigest) is that of its fields in plan_digest's order.
//
// The words of a value: its kind (1 text, 2 real numbers, 3 complex), 8,
// then its rows and columns as doubles, each double's 8 bytes as 4 words,
// lowest first (MATLAB's typecast on the little-endian processors every
// build is for), then its contents: a text's character codes, or the bytes
// of its doubles so (the real parts, then the imaginary parts unless every
// one is 0, as Octave made the m-code's value(:) real; -0 as 0, NaN as its
// own bits), column-major. The words of every value are preceded by the
// words of their count, itself a real number. Each hash takes the
// words in blocks of 512 (the last filled with zeros): a block's sum of
// words times fixed coefficients modulo a prime below 2^26, the blocks
// chained by 65599. Every step is in whole numbers below 2^53, as the
// m-code's doubles were, so integers give its bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cases.h"
#include "kernel.h"

namespace study {

// The digits of a digest: 7 for each hash's number below 2^28.
constexpr std::size_t digestDigits = 14;
using DigestText = char[digestDigits + 1];

// One value as the digest takes it, rows x columns, column-major: a text,
// by its characters (each byte its code, 0 .. 255, as Octave's char) or by
// codes a host gives (MATLAB's 16-bit char units, whole numbers 0 .. 65535,
// stride 1), or numbers, real or complex (a logical as its doubles 0 and 1).
struct DigestValue {
    enum class Kind { text, numbers };
    Kind kind = Kind::numbers;
    std::size_t rows = 0, columns = 0;
    const char* characters = nullptr;  // text: rows x columns bytes, or
    const double* codes = nullptr;     // text: rows x columns codes
    InputParts numbers;                // numbers: a null imag is real
};

// A 1 x length text.
DigestValue textValue(const char* characters, std::size_t length);
// A text of a host's codes, each a whole number 0 .. 65535 (unchecked).
DigestValue codesValue(const double* codes, std::size_t rows, std::size_t columns);
DigestValue numbersValue(InputParts numbers, std::size_t rows, std::size_t columns);
// One real number, held where `number` is.
DigestValue numberValue(const double& number);

// The digest of values[0 .. count-1], as number_digest of the cell of them.
void numberDigest(const DigestValue* values, std::size_t count, DigestText& digest);

// A plan's fields as plan_digest takes them: format, base, Profile, Cycle,
// Spread, Seed, then each kind of unit's sign, Size, Nodes, PowerFactor,
// Units and Profile. A field holding a function handle is the text of the
// handle without white space, which only its host can make.
struct PlanDigestValues {
    struct Kind {
        DigestValue sign, size, nodes, powerFactor, units, profile;
        // Only for a kind with a curve (UnitKind::controlled).
        bool controlled = false;
        DigestValue voltVar, voltWatt, powerFactorByPower, apparentPower, priority, atNight;
    };
    DigestValue format, base, profile, cycle, spread, seed;
    Kind kinds[maxKinds];
    std::size_t kindCount = 0;
};

// The plan's digest: its fields in that order, with the number of kinds
// after Seed; a controlled kind's control after its own fields.
void planDigest(const PlanDigestValues& plan, DigestText& digest);

}  // namespace study
