// Reading the fixtures of tests/fixtures/ (made by make_fixtures.m from the
// m-code the compiled study core must match): numbers as the hex digits of
// their bits, outputs as MD5 digests of their bytes, as Octave's hash makes
// them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fixture {

// MD5 (RFC 1321) of a byte sequence, as 32 lowercase hex digits.
inline std::string md5(const unsigned char* data, std::size_t length) {
    // Left rotations by step, one row for each round of 16. None is 0 or 32, so both shifts in the
    // rotation below are defined.
    static const std::uint32_t shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                             5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                             4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                             6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    static const std::uint32_t sines[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // A copy, because the padding is appended to it.
    std::vector<unsigned char> message(data, data + length);
    message.push_back(0x80);
    // Stops 8 bytes short of a full block to leave room for the length. 3 bytes pad to one block
    // of 64; 56 bytes no longer fit and pad to two.
    while (message.size() % 64 != 56) {
        message.push_back(0);
    }
    // Counts the original bytes, not the padded ones, and is written lowest byte first.
    std::uint64_t bits = std::uint64_t{length} * 8;
    for (int i = 0; i < 8; ++i) {
        message.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::uint32_t words[16];
        for (int i = 0; i < 16; ++i) {
            const unsigned char* p = &message[chunk + 4 * i];
            // Puts the bytes together lowest first, whatever the machine's own order. The top byte
            // is widened to unsigned before its shift, since a byte of 0x80 or more would overflow
            // an int.
            words[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (std::uint32_t i = 0; i < 64; ++i) {
            std::uint32_t f, g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // Meant to wrap modulo 2^32. It is taken before the four variables move on, because it
            // needs the old a and f.
            std::uint32_t sum = a + f + sines[i] + words[g];
            a = d;
            d = c;
            c = b;
            b = b + ((sum << shifts[i]) | (sum >> (32 - shifts[i])));
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    std::string text;
    char hex[3];
    for (std::uint32_t word : state) {
        for (int i = 0; i < 4; ++i) {
            // Lowest byte of each word first, the order in which the digest is written.
            std::snprintf(hex, sizeof hex, "%02x", (word >> (8 * i)) & 0xff);
            text += hex;
        }
    }
    return text;
}

// The digest of doubles' bytes in memory order (little-endian, as Octave's
// typecast gives them on every platform the tests run on).
inline std::string digest(const std::vector<double>& values) {
    std::vector<unsigned char> bytes(values.size() * sizeof(double));
    // An empty vector may give a null pointer, which memcpy must not get even for 0 bytes. The
    // digest is then that of no bytes.
    if (!values.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return md5(bytes.data(), bytes.size());
}

// The highest digit comes first: "3ff0000000000000" gives 1.0. Copying the bits keeps the value
// exact, with no decimal rounding. Text that is not hex, or exceeds 64 bits, makes stoull throw.
inline double fromHex(const std::string& text) {
    std::uint64_t bits = std::stoull(text, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A value of the fixture's options: a name, or rows x columns of numbers.
struct Value {
    // Empty for numbers; isName() relies on that.
    std::string name;
    std::size_t rows = 0, columns = 0;
    std::vector<double> numbers;
    bool isName() const { return !name.empty(); }
};

// "1x2:3ff0000000000000,4000000000000000" gives 1 row, 2 columns and the numbers 1 and 2. Text
// without an 'x' before a colon is a name, except a bare "0" or "1", which becomes a 1x1 number.
inline Value parseValue(const std::string& text) {
    Value value;
    std::size_t colon = text.find(':');
    std::size_t times = text.find('x');
    if (colon == std::string::npos || times == std::string::npos || times > colon) {
        if (text == "0" || text == "1") {
            value.rows = value.columns = 1;
            value.numbers.push_back(text == "1" ? 1.0 : 0.0);
        } else {
            value.name = text;
        }
        return value;
    }
    value.rows = std::stoul(text.substr(0, times));
    value.columns = std::stoul(text.substr(times + 1, colon - times - 1));
    std::stringstream numbers(text.substr(colon + 1));
    std::string item;
    // The numbers are kept in the order of the text. Nothing after the colon gives none, as an
    // empty matrix needs.
    while (std::getline(numbers, item, ',')) {
        value.numbers.push_back(fromHex(item));
    }
    return value;
}

// The lines of a fixture file split in words.
inline std::vector<std::vector<std::string>> readLines(const std::string& path) {
    // A file that cannot be opened gives an empty list, not an error.
    std::ifstream file(path);
    std::vector<std::vector<std::string>> lines;
    std::string line;
    while (std::getline(file, line)) {
        // The test for an empty line must come first, as line[0] is read next. Lines starting with
        // '#' are skipped.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::stringstream words(line);
        std::vector<std::string> split;
        std::string word;
        while (words >> word) {
            split.push_back(word);
        }
        lines.push_back(split);
    }
    return lines;
}

}  // namespace fixture
