#include "digest.h"

#include <cstring>

namespace study {

namespace {

// Words of a block: 2^16 * 2^26 * 512 stays below 2^53, so the m-code's
// sums of a block were exact in doubles.
constexpr std::size_t blockWords = 512;
constexpr std::uint64_t primes[2] = {67108859, 67108837};
// The coefficients' Lehmer sequences: state k+1 is state k times the
// multiplier modulo 2^31 - 1, from 12345 + 1 and 12345 + 2.
constexpr std::uint64_t multipliers[2] = {48271, 69621};
constexpr std::uint64_t lehmerModulus = 2147483647;
constexpr std::uint64_t lehmerStart = 12345;
constexpr std::uint64_t chainMultiplier = 65599;
// The words of one double, and of a value's two dimensions.
constexpr std::size_t doubleWords = 4;
constexpr std::uint64_t shapeWords = 2 * doubleWords;

// Each hash's coefficient of each word of a block: 1 + state mod (prime - 1).
struct Coefficients {
    std::uint32_t of[2][blockWords] = {};
};
constexpr Coefficients makeCoefficients() {
    Coefficients table;
    for (int h = 0; h < 2; ++h) {
        std::uint64_t state = lehmerStart + 1 + static_cast<std::uint64_t>(h);
        for (std::size_t k = 0; k < blockWords; ++k) {
            state = state * multipliers[h] % lehmerModulus;
            table.of[h][k] = static_cast<std::uint32_t>(1 + state % (primes[h] - 1));
        }
    }
    return table;
}
constexpr Coefficients coefficients = makeCoefficients();

// Both hashes of a stream of words, taken one at a time.
class Hashes {
public:
    void add(std::uint64_t word) {
        sums_[0] += word * coefficients.of[0][at_];
        sums_[1] += word * coefficients.of[1][at_];
        if (++at_ == blockWords) endBlock();
    }
    void addDouble(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (std::size_t w = 0; w < doubleWords; ++w) add((bits >> (16 * w)) & 0xffff);
    }
    // The digits, once every word is in: a block begun is filled with
    // zeros, which add nothing to its sum.
    void finish(DigestText& digest) {
        if (at_ > 0) endBlock();
        static const char hex[] = "0123456789abcdef";
        for (int h = 0; h < 2; ++h)
            for (int d = 0; d < 7; ++d) digest[7 * h + d] = hex[(chained_[h] >> (4 * (6 - d))) & 0xf];
        digest[digestDigits] = '\0';
    }

private:
    void endBlock() {
        for (int h = 0; h < 2; ++h) {
            chained_[h] = (chained_[h] * chainMultiplier + sums_[h] % primes[h] + 1) % primes[h];
            sums_[h] = 0;
        }
        at_ = 0;
    }

    std::uint64_t sums_[2] = {0, 0};
    std::uint64_t chained_[2] = {0, 0};
    std::size_t at_ = 0;
};

bool isComplex(const DigestValue& value) {
    return value.kind == DigestValue::Kind::numbers && value.numbers.imag != nullptr;
}

// Whether a complex value's imaginary parts are among its words: not when
// every one is 0, since the m-code's value(:) made such a value real (as
// Octave does) after it had taken its kind.
bool imaginaryWords(const DigestValue& value) {
    if (!isComplex(value)) return false;
    const InputParts& parts = value.numbers;
    for (std::size_t i = 0; i < value.rows * value.columns; ++i)
        if (parts.imag[i * parts.stride] != 0) return true;
    return false;
}

std::uint64_t wordsOf(const DigestValue& value) {
    const std::uint64_t elements = static_cast<std::uint64_t>(value.rows) * value.columns;
    const std::uint64_t contents = value.kind == DigestValue::Kind::text ? elements
                                   : doubleWords * elements * (imaginaryWords(value) ? 2 : 1);
    return 2 + shapeWords + contents;
}

// A double's words with -0 as 0.
void addNumber(Hashes& hashes, double x) { hashes.addDouble(x == 0 ? 0.0 : x); }

void addValue(Hashes& hashes, const DigestValue& value) {
    const std::size_t elements = value.rows * value.columns;
    hashes.add(value.kind == DigestValue::Kind::text ? 1 : isComplex(value) ? 3 : 2);
    hashes.add(shapeWords);
    hashes.addDouble(static_cast<double>(value.rows));
    hashes.addDouble(static_cast<double>(value.columns));
    if (value.kind == DigestValue::Kind::text) {
        for (std::size_t i = 0; i < elements; ++i)
            hashes.add(value.codes ? static_cast<std::uint64_t>(value.codes[i])
                                   : static_cast<unsigned char>(value.characters[i]));
        return;
    }
    const InputParts& parts = value.numbers;
    for (std::size_t i = 0; i < elements; ++i) addNumber(hashes, parts.real[i * parts.stride]);
    if (imaginaryWords(value))
        for (std::size_t i = 0; i < elements; ++i) addNumber(hashes, parts.imag[i * parts.stride]);
}

// The digest of the values `each` visits in order (twice: first to count
// their words, which come first as a number of their own, then to hash
// them).
template <class Visit>
void digestOf(const Visit& each, DigestText& digest) {
    std::uint64_t words = 0;
    each([&](const DigestValue& value) { words += wordsOf(value); });
    Hashes hashes;
    const double count = static_cast<double>(words);
    addValue(hashes, numberValue(count));
    each([&](const DigestValue& value) { addValue(hashes, value); });
    hashes.finish(digest);
}

}  // namespace

DigestValue textValue(const char* characters, std::size_t length) {
    DigestValue value;
    value.kind = DigestValue::Kind::text;
    value.rows = 1;
    value.columns = length;
    value.characters = characters;
    return value;
}

DigestValue codesValue(const double* codes, std::size_t rows, std::size_t columns) {
    DigestValue value;
    value.kind = DigestValue::Kind::text;
    value.rows = rows;
    value.columns = columns;
    value.codes = codes;
    return value;
}

DigestValue numbersValue(InputParts numbers, std::size_t rows, std::size_t columns) {
    DigestValue value;
    value.rows = rows;
    value.columns = columns;
    value.numbers = numbers;
    return value;
}

DigestValue numberValue(const double& number) { return numbersValue({&number, nullptr, 1}, 1, 1); }

void numberDigest(const DigestValue* values, std::size_t count, DigestText& digest) {
    digestOf(
        [&](const auto& take) {
            for (std::size_t v = 0; v < count; ++v) take(values[v]);
        },
        digest);
}

void planDigest(const PlanDigestValues& plan, DigestText& digest) {
    const double kinds = static_cast<double>(plan.kindCount);
    digestOf(
        [&](const auto& take) {
            for (const DigestValue* value : {&plan.format, &plan.base, &plan.profile, &plan.cycle, &plan.spread,
                                             &plan.seed})
                take(*value);
            take(numberValue(kinds));
            for (std::size_t k = 0; k < plan.kindCount; ++k) {
                const PlanDigestValues::Kind& kind = plan.kinds[k];
                for (const DigestValue* value : {&kind.sign, &kind.size, &kind.nodes, &kind.powerFactor,
                                                 &kind.units, &kind.profile})
                    take(*value);
                if (!kind.controlled) continue;
                for (const DigestValue* value : {&kind.voltVar, &kind.voltWatt, &kind.powerFactorByPower,
                                                 &kind.apparentPower, &kind.priority, &kind.atNight})
                    take(*value);
            }
        },
        digest);
}

}  // namespace study
