// A study's result file in every host: the version 5 MAT file, uncompressed
// (MATLAB's and Octave's `save -v6`), little-endian, holding one variable
// of the values a result holds: full double arrays (real or complex),
// logical arrays, char arrays, cell arrays and struct arrays of those, all
// of two dimensions. MATLAB, Octave and other readers of the format load
// it at the disk's speed, so a slice written by one host merges with one
// written by another.
//
// write puts the file whole under its name or leaves the name as it was:
// the bytes go to a file of its own beside the target (TARGET.<pid>-<random>.partial,
// a name feedersweep_merge passes over), are synced to the disk, read back
// against what was written and only then renamed over the target. A name
// is opened as its bytes, never handed to a shell.
//
// read takes back the same values from a file of that format, also with
// its variables compressed (`save -v7`, as results were saved before they
// were saved uncompressed: tests/fixtures/saved_40febd9), and refuses anything else with a feedersweep:merge:file...
// identifier naming the file and where in it: fileRead (the system cannot
// read it), fileFormat (not a little-endian version 5 MAT file),
// fileDamaged (its lengths or its compressed data do not hold together),
// fileValue (a value of a class, sparsity or shape a result never holds),
// fileVariable (no variable of that name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"

namespace study::matfile {

// One value, its elements column-major (rows x columns). To write, the
// numbers stay where the caller holds them (real, imag, logicals); what read
// returns holds its own (the own... vectors, which real, imag and logicals
// then point into). Moved, never copied: a copy's pointers would be the
// original's.
struct Value {
    enum class Kind { doubles, logicals, text, cell, structure };
    Kind kind = Kind::doubles;
    std::size_t rows = 0, columns = 0;
    // doubles: the real parts, the imaginary parts (null: a real array),
    // each element `stride` doubles after the one before (2: a complex
    // array's parts interleaved).
    const double* real = nullptr;
    const double* imag = nullptr;
    std::size_t stride = 1;
    // logicals: one byte each, 0 false, anything else true.
    const std::uint8_t* logicals = nullptr;
    // text: the characters' UTF-16 code units.
    std::u16string text;
    // structure: its field names, in order; cell: its elements;
    // structure: for each element, a value per field.
    std::vector<std::string> names;
    std::vector<Value> elements;
    // What read made.
    std::vector<double> ownReal, ownImag;
    std::vector<std::uint8_t> ownLogicals;

    Value() = default;
    Value(Value&&) = default;
    Value& operator=(Value&&) = default;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    std::size_t count() const { return rows * columns; }
    // The field of a struct scalar by name, or null.
    const Value* field(const char* name) const;
};

// The values a result is made of.
Value realArray(const double* numbers, std::size_t rows, std::size_t columns);
Value complexArray(const double* real, const double* imag, std::size_t rows, std::size_t columns,
                   std::size_t stride = 1);
Value logicalArray(const std::uint8_t* flags, std::size_t rows, std::size_t columns);
Value textRow(const std::string& ascii);  // '' is 0 x 0, as the hosts make it
Value emptyArray();                       // [], 0 x 0 double
Value structScalar();                     // fields added with addField
void addField(Value& structure, const char* name, Value value);

// The most bytes of one variable: its element's length is a 32-bit number,
// and MATLAB reads a version 6 variable of at most 2^31 bytes.
constexpr std::uint64_t mostVariableBytes = 2147483648ULL;
// The longest field name MATLAB and Octave read back (their limit, 63
// characters, then the name's ending 0).
constexpr std::size_t longestFieldName = 63;

// The bytes `value` takes as the variable `name`, its tag included; more
// than mostVariableBytes is a result no file holds.
std::uint64_t variableBytes(const char* name, const Value& value);

// Writes value as the variable `name` of the MAT file at path: on true the
// file there is whole; on false it is as it was, nothing is left beside it,
// and failure holds feedersweep:study:outputFailed (the system's reason in
// its message, `what` naming the result: "The result of cases 1..50") or
// feedersweep:study:outputTooLarge.
bool write(const char* path, const char* name, const Value& value, const char* what, call::Failure& failure);

// Reads the variable `name` of the MAT file at path into value.
bool read(const char* path, const char* name, Value& value, call::Failure& failure);
// The same from a file's bytes in memory, `label` naming them in messages.
bool parse(const std::uint8_t* bytes, std::size_t size, const char* name, const char* label, Value& value,
           call::Failure& failure);

}  // namespace study::matfile
