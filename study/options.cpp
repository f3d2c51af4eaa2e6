/*
 * Judges the options a host hands over in a request against a table of option rules, and words the
 * refusal of the first one that breaks them. checkRequest reads each entry's fields through the
 * host's callbacks, looks its name up with find and turns its class word into a bit with wordBit.
 * judge picks the tests for that bit, and refuse turns a failed verdict into the option's own
 * error. An entry that cannot be read as a request at all ends in notTheirs instead. Nothing is
 * kept between calls.
 */
#include "options.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine.h"
#include "protocol.h"
#include "schedule.h"

namespace study::options {

namespace P = protocol;

namespace {

std::size_t elements(const EngineValue& value) { return value.rows * value.columns; }

double realAt(const EngineValue& value, std::size_t i) { return value.parts.real[i * value.parts.stride]; }

// A real array has no imaginary parts and reads as 0 throughout, so callers need not tell the two
// apart.
double imagAt(const EngineValue& value, std::size_t i) {
    return value.parts.imag ? value.parts.imag[i * value.parts.stride] : 0;
}

// Compared here: the macOS bundle imports no memcmp.
bool sameText(const char* a, const char* b, std::size_t length) {
    // Reads `length` characters of both, so callers compare the lengths before they call.
    for (std::size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// NaN fails both comparisons and an infinity fails one, so neither counts as finite.
bool finiteNumber(double x) {
    return x >= -std::numeric_limits<double>::max() && x <= std::numeric_limits<double>::max();
}

// Which word of `words` (space-separated) `given` (of `length` characters)
// is, as a bit (the first 1, the next 2, ...); 0 for none.
unsigned wordBit(const char* words, const char* given, std::size_t length) {
    // The position in the list is the value: in "red green blue", "green" gives 2 and "blue" gives
    // 4. Reordering a list therefore changes the bits its callers test.
    unsigned bit = 1;
    for (const char* word = words; *word; bit <<= 1) {
        std::size_t letters = 0;
        while (word[letters] && word[letters] != ' ') ++letters;
        // Without the test for length > 0, an empty text would match the empty stretch at a
        // leading or doubled space.
        if (letters == length && length > 0 && sameText(word, given, length)) return bit;
        // Steps over a space but not over the ending 0, so the loop stops after the last word.
        word += letters + (word[letters] == ' ');
    }
    return 0;
}

// A char row's characters into `out` (of `room` bytes), all of them: none
// may be a zero, which would end them early.
bool textRow(const EngineHost& host, const EngineValue& value, char* out, std::size_t room) {
    // strlen stops at the first zero, so a zero inside the text makes it shorter than the column
    // count and fails. A 0 x 0 text passes here; callers that need a word refuse it themselves.
    return value.kind == ValueKind::text && value.rows <= 1 && host.text(host.state, value, out, room) &&
           std::strlen(out) == value.columns;
}

bool shaped(Shape shape, const EngineValue& value) {
    const std::size_t count = elements(value);
    // A 1 x 0 value is a line and a 0 x 0 one is not, so `vector` takes the first and refuses the
    // second, while `some` refuses both.
    const bool line = value.rows == 1 || value.columns == 1;
    switch (shape) {
        case Shape::scalar: return count == 1;
        case Shape::pair: return value.rows == 1 && value.columns == 2;
        case Shape::vector: return line;
        case Shape::dateVector: return count == 1 || (line && count >= 3 && count <= 6);
        case Shape::row: return value.rows == 1 && value.columns >= 1;
        case Shape::list:
        case Shape::function: return true;
        case Shape::some: return line && count >= 1;
        case Shape::branches: return line && count == branchCount;
    }
    return false;
}

// Every element within the bounds first, so that the test of a whole number
// is defined (every whole option's bounds lie within 2^53 of 0).
bool numbersHold(const Option& option, unsigned held, const EngineValue& value) {
    const unsigned rules = option.rules;
    // Refuses imaginary parts that are merely present, even if all are 0; realElements below looks
    // at their values and lets zeros pass.
    if ((rules & real) && value.parts.imag) return false;
    if ((rules & whole) && held == wide) return false;
    // An empty value passes the whole loop; whether empty is allowed is for the shape to say.
    for (std::size_t i = 0; i < elements(value); ++i) {
        const double x = realAt(value, i);
        if ((rules & realElements) && imagAt(value, i) != 0) return false;
        if ((rules & finite) && !finiteNumber(x)) return false;
        // aboveLowest leaves the low bound itself out: with a lowest of 0, 0 is refused and 0.5
        // taken. Both tests ask what must hold, so NaN fails them.
        if (!((rules & aboveLowest) ? x > option.lowest : x >= option.lowest) || !(x <= option.highest)) return false;
        if ((rules & whole) && static_cast<double>(static_cast<std::int64_t>(x)) != x) return false;
        if ((rules & zeroOrOne) && x != 0 && x != 1) return false;
        std::size_t threads = 0;
        if ((rules & moduleThreads) && !threadRequest(x, threads)) return false;
        // Equal neighbours are the difference: 1 2 2 is ascending but not rising.
        if (i > 0 && (rules & ascending) && !(realAt(value, i - 1) <= x)) return false;
        if (i > 0 && (rules & rising) && !(realAt(value, i - 1) < x)) return false;
        // Compares with all earlier elements, since equal values need not be neighbours.
        if (rules & distinct)
            for (std::size_t j = 0; j < i; ++j)
                if (realAt(value, j) == x) return false;
    }
    return true;
}

// Each element's name one of the option's words; none twice where they are
// to be distinct.
bool namesHold(const Option& option, const EngineValue& value, const EngineHost& host) {
    if (value.kind != ValueKind::structure) return false;
    // One bit per word met so far: a second "green" finds its bit 2 already set and is refused if
    // the names are to be distinct.
    unsigned seen = 0;
    for (std::size_t i = 0; i < elements(value); ++i) {
        const EngineValue name = host.field(host.state, value, i, P::option::listed.name);
        char given[32];
        if (!textRow(host, name, given, sizeof given) || name.rows != 1) return false;
        const unsigned bit = wordBit(option.words, given, name.columns);
        if (!bit || ((option.rules & distinct) && (seen & bit))) return false;
        seen |= bit;
    }
    return true;
}

// Within bandLowest..bandHighest at both ends, or 0 at the low end.
bool perUnitBand(const EngineValue& value) {
    // Reads two elements unchecked, so an option with the perUnit rule needs a shape that
    // guarantees them.
    const double low = realAt(value, 0), high = realAt(value, 1);
    return (low == 0 || low >= bandLowest) && high >= bandLowest && high <= bandHighest;
}

bool notTheirs(call::Failure& failure) { return call::fail(failure, P::theirs.identifier, "%s", P::theirs.message); }

}  // namespace

// Names match exactly, case included. The pointer returned points into the set's own table; null
// means no such option.
const Option* find(const OptionSet& set, const char* name, std::size_t length) {
    for (std::size_t k = 0; k < set.count; ++k) {
        const Option& option = set.options[k];
        if (std::strlen(option.name) == length && sameText(option.name, name, length)) return &option;
    }
    return nullptr;
}

// `held` is a single bit, `option.takes` a mask of them. The per-unit test comes last because it
// needs the shape and the numbers to have held.
Verdict judge(const Option& option, unsigned held, const EngineValue& value, const EngineHost& host) {
    if (!(option.takes & held)) return Verdict::notSo;
    bool holds = false;
    if (held & (numbers | logical)) {
        // Logical values are expected as doubles too, so both classes share the numeric tests.
        holds = value.kind == ValueKind::doubles && shaped(option.shape, value) && numbersHold(option, held, value);
    } else if (held == text && option.words[0] && (option.takes & numbers)) {
        // A number or one of its words.
        char given[32];
        // Shape is not tested here: it describes the option's numbers, and a word's characters
        // would fail a scalar shape.
        holds = textRow(host, value, given, sizeof given) && wordBit(option.words, given, value.columns) != 0;
    } else if (held == text) {
        // Text passes on its shape alone unless the option has the oneWord rule.
        holds = value.kind == ValueKind::text && shaped(option.shape, value);
        char given[32];
        if (holds && (option.rules & oneWord))
            holds = textRow(host, value, given, sizeof given) && wordBit(option.words, given, value.columns) != 0;
    } else if (held == names) {
        holds = namesHold(option, value, host);
    } else if (held == handle) {
        holds = value.kind == ValueKind::handle;
    }
    if (!holds) return Verdict::notSo;
    if ((option.rules & perUnit) && !perUnitBand(value)) return Verdict::notPerUnit;
    return Verdict::taken;
}

bool refuse(const Option& option, Verdict verdict, const EngineValue& value, const char* shown,
            call::Failure& failure) {
    if (verdict == Verdict::notPerUnit)
        return call::fail(failure, option.identifier,
                          "Option '%s' [%g %g] is not a voltage band in per unit, e.g. [0.95 1.05]: both ends lie "
                          "within %g to %g pu (a low end of 0 sets no lower limit).",
                          option.name, realAt(value, 0), realAt(value, 1), bandLowest, bandHighest);
    return call::fail(failure, option.identifier, "Option '%s' must be %s; given %s.", option.name, option.expected,
                      shown);
}

// Stops at the first option refused, so failure describes that one; a request with no options
// passes.
bool checkRequest(const EngineHost& host, const EngineValue& request, const OptionSet& set, call::Failure& failure) {
    const EngineValue given = host.field(host.state, request, 0, P::request::options.name);
    if (given.kind != ValueKind::structure) return notTheirs(failure);
    for (std::size_t i = 0; i < elements(given); ++i) {
        const EngineValue name = host.field(host.state, given, i, P::option::name.name);
        const EngineValue held = host.field(host.state, given, i, P::option::held.name);
        const EngineValue value = host.field(host.state, given, i, P::option::value.name);
        const EngineValue shown = host.field(host.state, given, i, P::option::shown.name);
        char nameText[32], heldText[16];
        if (!textRow(host, name, nameText, sizeof nameText) || !textRow(host, held, heldText, sizeof heldText) ||
            value.kind == ValueKind::missing || shown.kind != ValueKind::text || shown.rows > 1)
            return notTheirs(failure);
        // textRow has shown that the column count equals the copied text's length, so it serves as
        // the length here and in wordBit.
        const Option* option = find(set, nameText, name.columns);
        const unsigned heldBit = wordBit(P::option::held.words, heldText, held.columns);
        if (!option || !heldBit) return notTheirs(failure);
        const Verdict verdict = judge(*option, heldBit, value, host);
        if (verdict == Verdict::taken) continue;
        // The host's words whole, however long (the message keeps what
        // fits); room for a host that hands its characters over in UTF-8,
        // up to 3 bytes for each of its own (MATLAB's are UTF-16).
        std::vector<char> words(3 * shown.columns + 1);
        if (!host.text(host.state, shown, words.data(), words.size())) return notTheirs(failure);
        return refuse(*option, verdict, value, words.data(), failure);
    }
    return true;
}

}  // namespace study::options
