// The study file's writer and reader (study/matfile.h): every kind of value
// a result holds written and read back to the bit; the files Octave saved
// before results were saved uncompressed read whole; every truncation, a
// damaged compressed stream and each value of a class no result holds
// refused with its identifier; a save that fails midway leaving the name
// as it was and nothing beside it; names a shell would take apart saved by
// their exact bytes. Octave's own reading of the writer's files is
// python/tests/test_file.py's.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matfile.h"

namespace {

namespace mf = study::matfile;

std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, 8);
    return bits;
}

std::vector<std::uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void putBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing) return names;
    while (const dirent* entry = readdir(listing))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    closedir(listing);
    return names;
}

// A folder of the test's own, removed with what it holds.
struct Folder {
    std::string path;
    Folder() {
        char pattern[] = "/tmp/matfile_test_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() {
        for (const std::string& name : namesIn(path)) unlink((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Two values the same to the bit: kind, dimensions, names, every number's
// bits (NaN's, -0's), every flag and character.
void expectSame(const mf::Value& want, const mf::Value& got, const std::string& where) {
    ASSERT_EQ(int(want.kind), int(got.kind)) << where;
    ASSERT_EQ(want.rows, got.rows) << where;
    ASSERT_EQ(want.columns, got.columns) << where;
    const std::size_t n = want.count();
    switch (want.kind) {
    case mf::Value::Kind::doubles:
        ASSERT_EQ(want.imag == nullptr, got.imag == nullptr) << where;
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_EQ(bitsOf(want.real[k * want.stride]), bitsOf(got.real[k * got.stride])) << where << " " << k;
            if (want.imag) {
                ASSERT_EQ(bitsOf(want.imag[k * want.stride]), bitsOf(got.imag[k * got.stride])) << where << " " << k;
            }
        }
        break;
    case mf::Value::Kind::logicals:
        for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(want.logicals[k] != 0, got.logicals[k] != 0) << where << " " << k;
        break;
    case mf::Value::Kind::text:
        ASSERT_EQ(want.text, got.text) << where;
        break;
    case mf::Value::Kind::cell:
    case mf::Value::Kind::structure:
        ASSERT_EQ(want.names, got.names) << where;
        ASSERT_EQ(want.elements.size(), got.elements.size()) << where;
        for (std::size_t k = 0; k < want.elements.size(); ++k)
            expectSame(want.elements[k], got.elements[k], where + "/" + (want.names.empty() ? std::to_string(k) : want.names[k % want.names.size()]));
        break;
    }
}

// Numbers whose bits a writer or reader could lose: NaN of either sign
// and with a payload, -0, infinities, a denormal, the largest double.
const std::vector<double> awkward = {1.5, -0.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};

// Every kind of value a result holds, in a struct like a result's: per-case
// rows, a complex row (separate parts) and a complex array (interleaved),
// logicals of odd counts, empty arrays of both shapes, texts, a cell of
// texts, a nested struct with a name too long for 32-byte names.
struct Sample {
    std::vector<double> rowNumbers = awkward, imagNumbers, interleaved;
    std::vector<std::uint8_t> flags = {1, 0, 1, 1, 0, 0, 1};
    mf::Value value = mf::structScalar();
    Sample() {
        for (double x : awkward) imagNumbers.push_back(-x);
        for (int k = 0; k < 35 * 3; ++k) {
            interleaved.push_back(k * 0.1);
            interleaved.push_back(k % 3 == 0 ? -0.0 : -k * 1e-3);
        }
        payloadNaN();
        mf::addField(value, "cases", mf::realArray(rowNumbers.data(), 1, 2));
        mf::addField(value, "passes", mf::realArray(rowNumbers.data(), 1, rowNumbers.size()));
        mf::addField(value, "settled", mf::logicalArray(flags.data(), 1, flags.size()));
        mf::addField(value, "few", mf::logicalArray(flags.data(), 1, 3));
        mf::addField(value, "sourcePower", mf::complexArray(rowNumbers.data(), imagNumbers.data(), 1, rowNumbers.size()));
        mf::addField(value, "V", mf::complexArray(interleaved.data(), interleaved.data() + 1, 35, 3, 2));
        mf::addField(value, "unsettled", mf::realArray(nullptr, 1, 0));
        mf::addField(value, "reduced", mf::emptyArray());
        mf::Value print = mf::structScalar();
        mf::addField(print, "format", mf::textRow("feedersweep_study fingerprint 2"));
        mf::addField(print, "Reduce", mf::textRow(""));
        mf::addField(print, "aNameOfFortyCharactersWhichNeedsRoomOf64", mf::realArray(rowNumbers.data(), 2, 2));
        mf::Value names;
        names.kind = mf::Value::Kind::cell;
        names.rows = 1;
        names.columns = 2;
        names.elements.push_back(mf::textRow("S"));
        names.elements.push_back(mf::textRow("a b $(x) 'q' \"w\""));
        mf::addField(print, "keep", std::move(names));
        mf::Value wide = mf::textRow("");
        wide.text = u"\u00e9\u20ac";  // beyond one byte
        wide.rows = 1;
        wide.columns = 2;
        mf::addField(print, "wide", std::move(wide));
        mf::addField(value, "fingerprint", std::move(print));
    }
    void payloadNaN() {
        const std::uint64_t bits = 0x7ff800000000beefULL;
        std::memcpy(&rowNumbers[3], &bits, 8);
    }
};

TEST(StudyFile, EveryKindOfValueReadsBackToTheBit) {
    Folder folder;
    Sample sample;
    call::Failure failure;
    const std::string path = folder / "r.mat";
    ASSERT_TRUE(mf::write(path.c_str(), "r", sample.value, "The result", failure)) << failure.message;
    mf::Value back;
    ASSERT_TRUE(mf::read(path.c_str(), "r", back, failure)) << failure.message;
    expectSame(sample.value, back, "r");
    // The variable's element, padded to 8 bytes, ends the file.
    const std::vector<std::uint8_t> bytes = bytesOf(path);
    EXPECT_EQ(bytes.size(), 128 + mf::variableBytes("r", sample.value));
    EXPECT_EQ(bytes.size() % 8, 0u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 19), "MATLAB 5.0 MAT-file");
    EXPECT_EQ(bytes[124], 0x00);
    EXPECT_EQ(bytes[125], 0x01);
    EXPECT_EQ(bytes[126], 'I');
    EXPECT_EQ(bytes[127], 'M');
    EXPECT_EQ(namesIn(folder.path), std::vector<std::string>{"r.mat"});
}

// What Octave 7.3 saved (-v7, compressed) before the study's files were
// written uncompressed: every field of a result, whole, and the same again
// once written by this writer.
TEST(StudyFile, OctavesCompressedResultsReadWhole) {
    const char* required[] = {"cases", "totalCases", "passes", "change", "settled", "minVoltage", "minVoltageNode",
                              "maxVoltage", "maxVoltageNode", "sourcePower", "losses", "nodeMinVoltage",
                              "nodeMaxVoltage", "band", "nodeBelowBand", "nodeAboveBand", "unsettled", "withNaN",
                              "reduced", "fingerprint", "elapsed"};
    double firstCase = 1;
    for (const char* name : {"slice-1-of-3.mat", "slice-2-of-3.mat"}) {
        const std::string path = std::string(FEEDERSWEEP_FIXTURES) + "/saved_40febd9/" + name;
        mf::Value r;
        call::Failure failure;
        ASSERT_TRUE(mf::read(path.c_str(), "r", r, failure)) << failure.message;
        ASSERT_EQ(r.names.size(), std::size(required)) << name;
        for (std::size_t f = 0; f < r.names.size(); ++f) EXPECT_EQ(r.names[f], required[f]) << name;
        const mf::Value& cases = *r.field("cases");
        ASSERT_EQ(cases.count(), 2u);
        EXPECT_EQ(cases.real[0], firstCase) << name;
        const std::size_t m = static_cast<std::size_t>(cases.real[1] - cases.real[0] + 1);
        firstCase = cases.real[1] + 1;
        EXPECT_EQ(r.field("passes")->columns, m);
        EXPECT_EQ(int(r.field("settled")->kind), int(mf::Value::Kind::logicals));
        EXPECT_NE(r.field("losses")->imag, nullptr);
        const mf::Value& print = *r.field("fingerprint");
        EXPECT_EQ(print.field("format")->text, u"feedersweep_study fingerprint 2");
        EXPECT_EQ(print.field("plan")->text.size(), 14u);
        EXPECT_EQ(print.field("probeLoads")->rows, 35u);
        EXPECT_EQ(print.field("probeLoads")->columns, print.field("probeCases")->columns);
        for (std::size_t k = 0; k < m; ++k) {
            const double passes = r.field("passes")->real[k];
            EXPECT_TRUE(passes >= 1 && passes <= 100 && passes == std::floor(passes)) << name << " " << k;
        }
        Folder folder;
        const std::string again = folder / "again.mat";
        ASSERT_TRUE(mf::write(again.c_str(), "r", r, "The result", failure)) << failure.message;
        mf::Value back;
        ASSERT_TRUE(mf::read(again.c_str(), "r", back, failure)) << failure.message;
        expectSame(r, back, name);
    }
}

bool refusedAs(const std::vector<std::uint8_t>& bytes, const char* identifier, std::string* message = nullptr) {
    mf::Value value;
    call::Failure failure;
    const bool read = mf::parse(bytes.data(), bytes.size(), "r", "x.mat", value, failure);
    if (message) *message = failure.message;
    return !read && failure.identifier && std::strcmp(failure.identifier, identifier) == 0;
}

// A file cut anywhere, as a save stopped midway or a full disk leaves it,
// is damaged (or no MAT file at all, short of its header); never a result.
TEST(StudyFile, EveryTruncationIsRefused) {
    Folder folder;
    Sample sample;
    call::Failure failure;
    const std::string path = folder / "r.mat";
    ASSERT_TRUE(mf::write(path.c_str(), "r", sample.value, "The result", failure));
    const std::vector<std::uint8_t> whole = bytesOf(path);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const char* expected = size < 128 ? "feedersweep:merge:fileFormat" : "feedersweep:merge:fileDamaged";
        if (size == 128) expected = "feedersweep:merge:fileVariable";  // a header alone: a file of no variables
        ASSERT_TRUE(refusedAs(cut, expected)) << size << " of " << whole.size();
    }
    const std::string fixture = std::string(FEEDERSWEEP_FIXTURES) + "/saved_40febd9/slice-1-of-3.mat";
    const std::vector<std::uint8_t> compressed = bytesOf(fixture);
    for (std::size_t size = 136; size < compressed.size(); size += 97) {
        const std::vector<std::uint8_t> cut(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(size));
        ASSERT_TRUE(refusedAs(cut, "feedersweep:merge:fileDamaged")) << size;
    }
}

// A changed byte of the compressed stream: refused as damaged (its checksum
// or its codes), or, where it changes no bit that counts, the same result.
TEST(StudyFile, ADamagedCompressedStreamIsRefused) {
    const std::string fixture = std::string(FEEDERSWEEP_FIXTURES) + "/saved_40febd9/slice-2-of-3.mat";
    const std::vector<std::uint8_t> bytes = bytesOf(fixture);
    mf::Value original;
    call::Failure failure;
    ASSERT_TRUE(mf::parse(bytes.data(), bytes.size(), "r", "x", original, failure));
    int refused = 0;
    for (std::size_t at = 136; at < bytes.size(); at += 13) {
        for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
            std::vector<std::uint8_t> changed = bytes;
            changed[at] ^= flip;
            mf::Value value;
            if (!mf::parse(changed.data(), changed.size(), "r", "x", value, failure)) {
                ASSERT_STREQ(failure.identifier, "feedersweep:merge:fileDamaged") << at << ": " << failure.message;
                ++refused;
            } else {
                expectSame(original, value, "r");
            }
        }
    }
    EXPECT_GT(refused, 1000);
}

// A variable of one double, its class byte and header patched.
TEST(StudyFile, WhatNoResultHoldsIsRefusedByName) {
    Folder folder;
    const double one = 1;
    call::Failure failure;
    const std::string path = folder / "one.mat";
    ASSERT_TRUE(mf::write(path.c_str(), "r", mf::realArray(&one, 1, 1), "One", failure));
    const std::vector<std::uint8_t> good = bytesOf(path);
    constexpr std::size_t classByte = 128 + 8 + 8;  // the array flags' first byte
    ASSERT_EQ(good[classByte], 6);
    struct Row {
        std::size_t at;
        std::uint8_t value;
        const char* identifier;
        const char* words;
    };
    const Row rows[] = {
        {classByte, 5, "feedersweep:merge:fileValue", "a sparse array as r"},
        {classByte, 7, "feedersweep:merge:fileValue", "a single array"},
        {classByte, 12, "feedersweep:merge:fileValue", "an integer array"},
        {classByte, 9, "feedersweep:merge:fileValue", "a uint8 array"},
        {classByte, 3, "feedersweep:merge:fileValue", "an object"},
        {classByte, 16, "feedersweep:merge:fileValue", "no class the format names"},
        {126, 'M', "feedersweep:merge:fileFormat", "byte order"},
        {124, 0x02, "feedersweep:merge:fileFormat", "version"},
        {0, 'X', "feedersweep:merge:fileFormat", "header"},
        {128, 13, "feedersweep:merge:fileDamaged", "no array"},
    };
    for (const Row& row : rows) {
        std::vector<std::uint8_t> bytes = good;
        bytes[row.at] = row.value;
        std::string message;
        EXPECT_TRUE(refusedAs(bytes, row.identifier, &message)) << row.words << ": " << message;
        EXPECT_NE(message.find(row.words), std::string::npos) << message;
        EXPECT_NE(message.find("x.mat"), std::string::npos) << message;
    }
    std::vector<std::uint8_t> swapped = good;
    swapped[126] = 'M';
    swapped[127] = 'I';
    std::string message;
    EXPECT_TRUE(refusedAs(swapped, "feedersweep:merge:fileFormat", &message));
    EXPECT_NE(message.find("big-endian"), std::string::npos) << message;
    mf::Value value;
    EXPECT_FALSE(mf::read(path.c_str(), "q", value, failure));
    EXPECT_STREQ(failure.identifier, "feedersweep:merge:fileVariable");
    EXPECT_FALSE(mf::read((folder / "none.mat").c_str(), "r", value, failure));
    EXPECT_STREQ(failure.identifier, "feedersweep:merge:fileRead");
    EXPECT_NE(std::string(failure.message).find("ENOENT"), std::string::npos) << failure.message;
}

// A save that fails leaves the target as it was and nothing beside it: no
// folder to write in; a write refused midway by a file size limit (as a
// full disk refuses one), after a whole block has gone out.
TEST(StudyFile, AFailedSaveLeavesTheNameAsItWas) {
    Folder folder;
    Sample sample;
    call::Failure failure;
    const std::string missing = folder / "no folder/r.mat";
    EXPECT_FALSE(mf::write(missing.c_str(), "r", sample.value, "The result of cases 1..7", failure));
    EXPECT_STREQ(failure.identifier, "feedersweep:study:outputFailed");
    EXPECT_NE(std::string(failure.message).find("The result of cases 1..7 could not be saved as " + missing),
              std::string::npos) << failure.message;
    EXPECT_NE(std::string(failure.message).find("ENOENT"), std::string::npos) << failure.message;
    EXPECT_TRUE(namesIn(folder.path).empty());

    const std::string path = folder / "r.mat";
    putBytes(path, {'o', 'l', 'd'});
    std::vector<double> many(400000, 0.5);  // 3.2 MB, past a block
    const mf::Value big = mf::realArray(many.data(), 1, many.size());
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit before = limit;
    limit.rlim_cur = 2u << 20;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool wrote = mf::write(path.c_str(), "r", big, "The result", failure);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(wrote);
    EXPECT_STREQ(failure.identifier, "feedersweep:study:outputFailed");
    EXPECT_NE(std::string(failure.message).find("cannot write it: beyond the largest file"), std::string::npos)
        << failure.message;
    EXPECT_EQ(bytesOf(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(namesIn(folder.path), std::vector<std::string>{"r.mat"});

    // Over an existing file, a whole save replaces it.
    ASSERT_TRUE(mf::write(path.c_str(), "r", big, "The result", failure)) << failure.message;
    mf::Value back;
    ASSERT_TRUE(mf::read(path.c_str(), "r", back, failure));
    expectSame(big, back, "r");
    EXPECT_EQ(namesIn(folder.path), std::vector<std::string>{"r.mat"});
}

TEST(StudyFile, AResultBeyondTheFormatIsRefusedBeforeAnyFile) {
    Folder folder;
    const double one = 0;
    // Never read: refused by its size alone.
    const mf::Value huge = mf::realArray(&one, 1u << 14, 1u << 14);
    call::Failure failure;
    const std::string path = folder / "r.mat";
    EXPECT_FALSE(mf::write(path.c_str(), "r", huge, "The result of cases 1..16384", failure));
    EXPECT_STREQ(failure.identifier, "feedersweep:study:outputTooLarge");
    EXPECT_TRUE(namesIn(folder.path).empty());
}

TEST(StudyFile, NamesAShellWouldTakeApartAreSavedByTheirBytes) {
    Folder folder;
    const double one = 1;
    for (const char* name : {"with spaces.mat", "it's \"quoted\".mat", "$(touch pwned).mat", "-rf.mat", "`x`;y*.mat",
                             "new\nline.mat"}) {
        const std::string path = folder / name;
        call::Failure failure;
        ASSERT_TRUE(mf::write(path.c_str(), "r", mf::realArray(&one, 1, 1), "One", failure)) << name << failure.message;
        mf::Value back;
        ASSERT_TRUE(mf::read(path.c_str(), "r", back, failure)) << name;
        EXPECT_EQ(namesIn(folder.path), std::vector<std::string>{name});
        unlink(path.c_str());
    }
}

}  // namespace
