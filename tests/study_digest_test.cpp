// The study's digests against the m-code's: each text below is what
// matlab/private/number_digest.m gave in Octave 7.3 for the cell of values
// its row names, in Octave's notation.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest.h"

namespace {

using study::DigestValue;

// Copies the 64 bits unchanged, so the table can name values a decimal literal does not pin down:
// the two NaNs there differ in nothing but the sign bit, and their digests differ too.
double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Values with their storage, which stays where it is as more are added and
// is shared by copies.
class Values {
public:
    // The numbers are column-major and the shape is taken as given, not checked against their
    // count. Each adder returns the object itself, so that a cell is written as one chain in the
    // order of its values.
    Values& real(std::vector<double> numbers, std::size_t rows, std::size_t columns) {
        storage_->numbers.push_back(std::move(numbers));
        // The value holds a pointer, not the numbers, so it is made from the stored vector after
        // the move; the null second pointer marks a value without an imaginary part.
        values_.push_back(study::numbersValue({storage_->numbers.back().data(), nullptr, 1}, rows, columns));
        return *this;
    }
    Values& real(double number) { return real({number}, 1, 1); }
    Values& row(std::vector<double> numbers) {
        // Read before the move: arguments are evaluated in no fixed order, so a size taken inside
        // the call could be that of an emptied vector.
        const std::size_t columns = numbers.size();
        return real(std::move(numbers), 1, columns);
    }
    // Separate parts, as MATLAB keeps them.
    Values& complex(std::vector<double> real, std::vector<double> imag, std::size_t rows, std::size_t columns) {
        storage_->numbers.push_back(std::move(real));
        // Still good after the next push_back, which adds at the deque's end and moves no element
        // already there.
        const double* realPart = storage_->numbers.back().data();
        storage_->numbers.push_back(std::move(imag));
        values_.push_back(study::numbersValue({realPart, storage_->numbers.back().data(), 1}, rows, columns));
        return *this;
    }
    // Interleaved parts, as Octave keeps them.
    Values& interleaved(const std::vector<double>& real, const std::vector<double>& imag, std::size_t rows,
                        std::size_t columns) {
        // {1, -3, 0} and {2, -4, 0.5} become 1 2 -3 -4 0 0.5; the imaginary pointer then starts
        // one number later and both step by 2. There must be at least as many imaginary parts as
        // real ones.
        std::vector<double> both;
        for (std::size_t i = 0; i < real.size(); ++i) {
            both.push_back(real[i]);
            both.push_back(imag[i]);
        }
        storage_->numbers.push_back(std::move(both));
        const double* first = storage_->numbers.back().data();
        values_.push_back(study::numbersValue({first, first + 1, 2}, rows, columns));
        return *this;
    }
    // Column-major characters.
    Values& text(std::string characters, std::size_t rows, std::size_t columns) {
        storage_->texts.push_back(std::move(characters));
        // The text goes in by its total length and is then given its real shape: ['abc'; 'def'] is
        // "adbecf", 6 characters, set to 2 by 3. The pointer comes from the stored string, since a
        // short string's characters can move with it.
        DigestValue value = study::textValue(storage_->texts.back().data(), rows * columns);
        value.rows = rows;
        value.columns = columns;
        values_.push_back(value);
        return *this;
    }
    Values& text(std::string characters) {
        const std::size_t columns = characters.size();
        return text(std::move(characters), 1, columns);
    }
    // The same text as a host's codes.
    Values& codes(const std::string& characters) {
        std::vector<double> codes;
        // Through unsigned char, because plain char may be signed: byte 0x80 has to become 128,
        // not -128.
        for (char c : characters) codes.push_back(static_cast<unsigned char>(c));
        storage_->numbers.push_back(std::move(codes));
        values_.push_back(study::codesValue(storage_->numbers.back().data(), 1, characters.size()));
        return *this;
    }

    // An object with nothing added passes a count of zero, which is the table's {} row. The text
    // is copied into the returned string before the local buffer goes.
    std::string digest() const {
        study::DigestText text;
        study::numberDigest(values_.data(), values_.size(), text);
        return text;
    }
    const std::vector<DigestValue>& values() const { return values_; }

private:
    struct Storage {
        // A deque, as push_back leaves its elements in place. The strings depend on this: a short
        // one may keep its characters inside the string object, so a container that moved its
        // elements would leave the values' pointers dangling.
        std::deque<std::vector<double>> numbers;
        std::deque<std::string> texts;
    };
    // Copying an object copies its pointers too, and the shared storage keeps them valid after the
    // original is gone, as when the table's rows are copied into their vector. What is added to
    // one copy later does not show in the other's list.
    std::shared_ptr<Storage> storage_ = std::make_shared<Storage>();
    std::vector<DigestValue> values_;
};

std::vector<double> counting(std::size_t count) {
    std::vector<double> numbers;
    for (std::size_t k = 1; k <= count; ++k) numbers.push_back(static_cast<double>(k));
    return numbers;
}

// The oracle plan of test_fingerprint.m and digest_oracle.py: format, base,
// Profile, Cycle, Spread, Seed, no kinds.
Values oraclePlan(bool interleaved) {
    // Element k is k + 0.5k i, so the second is 2 + 1i.
    std::vector<double> real = counting(35), imag;
    for (double k : real) imag.push_back(0.5 * k);
    Values plan;
    plan.text("feedersweep_cases plan 1");
    if (interleaved)
        plan.interleaved(real, imag, 35, 1);
    else
        plan.complex(real, imag, 35, 1);
    // The false of Cycle goes in as the number 0, as the table's {true} goes in as 1. The last
    // value is the number of kinds.
    plan.real({}, 0, 0).real(0).row({0.9, 1.1}).real(7).real(0);
    return plan;
}

struct Row {
    const char* values;  // the cell, in Octave
    Values given;
    const char* digest;  // number_digest's
};

// Some rows share a digest because the difference must not count: 0 and -0, a zero imaginary part
// of either sign, separate and interleaved parts, characters and codes. Others must differ:
// empties of different shape, 3 by 4 against 4 by 3. The long rows sit around 512-word blocks,
// with 4 words a number and 1 a character: 24 + 4 * 122 = 512, and 24 + 4 * 1000 = 4024 words fill
// 8 blocks.
std::vector<Row> mcodeTable() {
    std::vector<double> roots;
    // Mostly irrational, so their low mantissa bits are in use, where those of small whole numbers
    // are zero.
    for (double k : counting(1000)) roots.push_back(std::sqrt(k));
    const double denormal = fromBits(1);
    return {
        {"{}", Values(), "0e2cb6a2c760fe"},
        {"{[]}", Values().real({}, 0, 0), "076b05415da090"},
        {"{zeros(1, 0)}", Values().real({}, 1, 0), "21689ad175f216"},
        {"{zeros(0, 3)}", Values().real({}, 0, 3), "0d9d39c3938a0a"},
        {"{''}", Values().text("", 0, 0), "24f30dd0ab172f"},
        {"{5}", Values().real(5), "1710c670a00878"},
        {"{0}", Values().real(0), "0f8c8e61b1c9b3"},
        {"{-0}", Values().real(-0.0), "0f8c8e61b1c9b3"},
        {"{NaN}", Values().real(fromBits(0x7FF8000000000000u)), "14c66bf391537f"},
        {"{-NaN}", Values().real(fromBits(0xFFF8000000000000u)), "264d61e3705b49"},
        {"{[Inf -Inf realmax realmin 5e-324]}",
         Values().row({HUGE_VAL, -HUGE_VAL, 1.7976931348623157e308, 2.2250738585072014e-308, denormal}),
         "14507022376728"},
        {"{1 + 2i}", Values().complex({1}, {2}, 1, 1), "0fc442a0479ece"},
        {"{complex(1, -0)}", Values().complex({1}, {-0.0}, 1, 1), "022dcfe254db18"},
        {"{complex(1, 0)}", Values().complex({1}, {0}, 1, 1), "022dcfe254db18"},
        {"{complex(-0, 0)}", Values().complex({-0.0}, {0}, 1, 1), "32048582645314"},
        {"{complex([1 2], [0 -0])}", Values().complex({1, 2}, {0, -0.0}, 1, 2), "1d04272314529f"},
        {"{complex([1 2], [0 1])}", Values().complex({1, 2}, {0, 1}, 1, 2), "05af2a2387f87d"},
        {"{[1+2i; -3-4i; 0.5i]}", Values().complex({1, -3, 0}, {2, -4, 0.5}, 3, 1), "1e37b0d351ed88"},
        {"{[1+2i; -3-4i; 0.5i]}, interleaved", Values().interleaved({1, -3, 0}, {2, -4, 0.5}, 3, 1),
         "1e37b0d351ed88"},
        {"{'text'}", Values().text("text"), "146eada0d3144c"},
        {"{'text'}, as codes", Values().codes("text"), "146eada0d3144c"},
        {"{['abc'; 'def']}", Values().text("adbecf", 2, 3), "3395f2c35b43b0"},
        {"{char([0 127 128 255])}", Values().text(std::string("\0\x7f\x80\xff", 4)), "03e6e6b29f2e51"},
        {"{true}", Values().real(1), "1fb5d871a251b7"},
        {"{[true false true]}", Values().row({1, 0, 1}), "16df7362a649ff"},
        {"{reshape(1:12, 3, 4)}", Values().real(counting(12), 3, 4), "10840e1045c64a"},
        {"{reshape(1:12, 4, 3)}", Values().real(counting(12), 4, 3), "351a28d0fc76a0"},
        // 14 words of the count, 10 of the value's kind and size, then its contents.
        {"{1:122}, 512 words", Values().row(counting(122)), "03a827c0091e1e"},
        {"{repmat('a', 1, 487)}, 511 words", Values().text(std::string(487, 'a')), "085e04e1a850c8"},
        {"{repmat('a', 1, 488)}, 512 words", Values().text(std::string(488, 'a')), "187c2412a81522"},
        {"{repmat('a', 1, 489)}, 513 words", Values().text(std::string(489, 'a')), "31d812219c87db"},
        {"{1:200}, 2 blocks", Values().row(counting(200)), "28802640460852"},
        {"{sqrt(1:1000)}, 8 blocks", Values().row(roots), "345c4891cbd61b"},
        {"{'feedersweep_cases plan 1', (1:35).' * (1 + 0.5i), [], false, [0.9 1.1], 7, 0}", oraclePlan(false),
         "1d80f672554fc4"},
        {"the same, interleaved", oraclePlan(true), "1d80f672554fc4"},
        {"{'a', 1, 'b', [2 3], true, [], 1i}",
         Values().text("a").real(1).text("b").row({2, 3}).real(1).real({}, 0, 0).complex({0}, {1}, 1, 1),
         "3bc1b4a1c5e29f"},
    };
}

TEST(NumberDigest, GivesTheMCodesTextForEveryKindSizeAndLength) {
    for (const Row& row : mcodeTable()) EXPECT_EQ(row.given.digest(), row.digest) << row.values;
}

// A plan's fields in plan_digest's order, the number of kinds after Seed:
// the oracle plan, and the same with two kinds of unit, one with a profile
// handle's text, as number_digest made the cell of
//   {'feedersweep_cases plan 1', (1:35).' * (1 + 0.5i), [], false, [0.9 1.1], 7, 2,
//    -1, [0 2e6], [3; 7; 20], 0.95, [1 2], '@(c)sin(c)', 1, [1e4 5e4], (1:34).', 1, 1, []}.
TEST(PlanDigest, TakesThePlansFieldsInPlanDigestsOrder) {
    // Kept in a named object because the fields below point into its storage, which has to outlive
    // both digests.
    const Values oracle = oraclePlan(false);
    const std::vector<DigestValue>& fields = oracle.values();
    study::PlanDigestValues plan;
    plan.format = fields[0];
    plan.base = fields[1];
    plan.profile = fields[2];
    plan.cycle = fields[3];
    plan.spread = fields[4];
    plan.seed = fields[5];
    study::DigestText text;
    // No kind is set yet, and the text expected is the table's for the same plan with its closing
    // 0: planDigest has to supply the number of kinds itself.
    study::planDigest(plan, text);
    EXPECT_STREQ(text, "1d80f672554fc4");

    // Six values a kind, one kind after the other, in the order they are handed out below; the
    // second kind's empty profile is a 0 by 0 value, so that it too has six.
    Values kinds;
    kinds.real(-1).row({0, 2e6}).real({3, 7, 20}, 3, 1).real(0.95).row({1, 2}).text("@(c)sin(c)");
    kinds.real(1).row({1e4, 5e4}).real(counting(34), 34, 1).real(1).real(1).real({}, 0, 0);
    // This 2 takes the place of the 0 that ended the first cell; the fields before it stay as they
    // were.
    plan.kindCount = 2;
    for (std::size_t k = 0; k < plan.kindCount; ++k) {
        // Kind 0 takes values 0 to 5 and kind 1 values 6 to 11. A value left out of the chain
        // above would shift every later field.
        const DigestValue* of = &kinds.values()[6 * k];
        study::PlanDigestValues::Kind& kind = plan.kinds[k];
        kind.sign = of[0], kind.size = of[1], kind.nodes = of[2], kind.powerFactor = of[3], kind.units = of[4];
        kind.profile = of[5];
    }
    study::planDigest(plan, text);
    EXPECT_STREQ(text, "3f12d430c21c4d");
}

}  // namespace
