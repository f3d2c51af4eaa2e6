/*
 * Writes a tree of Value nodes as one named variable of a little-endian MATLAB 5 MAT file, and
 * reads a named variable back into such a tree. Writing checks the tree, computes its exact size,
 * and streams it through a Sink into a temporary file, which is synced, read back against a
 * checksum and only then renamed over the target. Reading loads the whole file into memory, where
 * Reader walks its nested elements and Inflater first unpacks a compressed one. Tags come before
 * their data, so the size functions and writeMatrix must agree byte for byte. Failures are
 * reported through call::Failure.
 */
#include "matfile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "matfile.cpp writes the processor's own bytes as a little-endian MAT file"
#endif

namespace study::matfile {

namespace {

// The format's data types and array classes, by their numbers in the file.
enum Type : std::uint32_t {
    miINT8 = 1, miUINT8 = 2, miINT16 = 3, miUINT16 = 4, miINT32 = 5, miUINT32 = 6, miSINGLE = 7, miDOUBLE = 9,
    miINT64 = 12, miUINT64 = 13, miMATRIX = 14, miCOMPRESSED = 15, miUTF8 = 16, miUTF16 = 17, miUTF32 = 18,
};
// The writer uses only mxCELL, mxSTRUCT, mxCHAR, mxDOUBLE and mxUINT8, the last with logicalFlag
// for logical arrays. The reader accepts the same five and names the others in its refusals.
enum Class : std::uint8_t {
    mxCELL = 1, mxSTRUCT = 2, mxOBJECT = 3, mxCHAR = 4, mxSPARSE = 5, mxDOUBLE = 6, mxSINGLE = 7, mxINT8 = 8,
    mxUINT8 = 9, mxINT16 = 10, mxUINT16 = 11, mxINT32 = 12, mxUINT32 = 13, mxINT64 = 14, mxUINT64 = 15,
};
constexpr std::uint32_t complexFlag = 0x0800, logicalFlag = 0x0200;  // of the array flags' first word

constexpr std::size_t headerBytes = 128;
constexpr std::size_t tagBytes = 8;
// Nested values a reader follows: a result nests three deep (r, its
// fingerprint, a cell's text); a file nesting deeper than this is no result,
// and a damaged one cannot run the reader out of stack.
constexpr int deepestValue = 32;

// Rounds up to the next multiple of eight: padded(13) is 16, padded(16) stays 16 and padded(0) is
// 0.
constexpr std::uint64_t padded(std::uint64_t bytes) { return (bytes + 7) / 8 * 8; }

// An element of `bytes` data bytes, its tag included: four bytes or fewer
// sit in the tag itself (the format's small element).
constexpr std::uint64_t dataElementBytes(std::uint64_t bytes) { return bytes <= 4 ? tagBytes : tagBytes + padded(bytes); }

// The slot width of a struct's names, which includes room for a closing zero byte: a longest name
// of 31 characters still gives 32, one of 32 gives 64. Both contentBytes and writeMatrix take the
// width from here, so their sizes cannot drift apart.
std::size_t fieldNameLength(const Value& structure) {
    std::size_t longest = 0;
    for (const std::string& name : structure.names) longest = std::max(longest, name.size());
    // MATLAB's 32 where every name fits it, as its own files have it.
    return longest < 32 ? 32 : 64;
}

// Declared ahead because it and matrixElementBytes call each other down the tree.
std::uint64_t contentBytes(std::size_t nameLength, const Value& value);

std::uint64_t matrixElementBytes(std::size_t nameLength, const Value& value) {
    return tagBytes + contentBytes(nameLength, value);
}

// A miMATRIX element's data: flags, dimensions, name and what the class holds.
std::uint64_t contentBytes(std::size_t nameLength, const Value& value) {
    // The flags and the dimensions take 16 bytes each, tag included. A nested value has an empty
    // name, which still costs a bare 8-byte tag. A change to what writeMatrix emits has to be
    // matched here, or the tags will state lengths the data do not have.
    std::uint64_t bytes = dataElementBytes(8) + dataElementBytes(8) + dataElementBytes(nameLength);
    const std::uint64_t n = value.count();
    switch (value.kind) {
    case Value::Kind::doubles:
        // Real and imaginary parts are two separate elements, each with its own tag. Three complex
        // numbers take 2 * (8 + 24) = 64 bytes.
        bytes += dataElementBytes(8 * n) * (value.imag ? 2 : 1);
        break;
    case Value::Kind::logicals:
        bytes += dataElementBytes(n);
        break;
    case Value::Kind::text:
        // Two bytes a character, as UTF-16 units. A text of one or two characters fits inside the
        // tag: two characters are 4 bytes, so the element is 8 bytes in all.
        bytes += dataElementBytes(2 * n);
        break;
    case Value::Kind::cell:
        for (const Value& element : value.elements) bytes += matrixElementBytes(0, element);
        break;
    case Value::Kind::structure:
        // First the element that holds the slot width, then one block with every name in a slot of
        // that width. Two short names make 2 * 32 = 64 bytes of names behind an 8-byte tag.
        bytes += dataElementBytes(4) + dataElementBytes(fieldNameLength(value) * value.names.size());
        for (const Value& element : value.elements) bytes += matrixElementBytes(0, element);
        break;
    }
    return bytes;
}

// --- Messages --------------------------------------------------------------

const char* systemReason(int number, char* room, std::size_t size) {
    struct Known {
        int number;
        const char* words;
    };
    static constexpr Known known[] = {
        {ENOSPC, "no space left on the device (ENOSPC)"},
        {EFBIG, "beyond the largest file this process may write (EFBIG)"},
#ifdef EDQUOT
        {EDQUOT, "the disk quota is used up (EDQUOT)"},
#endif
        {EIO, "an input/output error (EIO)"},
        {ENOENT, "no such folder or file (ENOENT)"},
        {EACCES, "permission denied (EACCES)"},
        {EPERM, "not permitted (EPERM)"},
#ifdef EROFS
        {EROFS, "a read-only file system (EROFS)"},
#endif
        {ENOTDIR, "a part of the name is not a folder (ENOTDIR)"},
        {EISDIR, "it is a folder (EISDIR)"},
        {ENAMETOOLONG, "the name is too long (ENAMETOOLONG)"},
        {EINVAL, "a name the file system refuses (EINVAL)"},
    };
    for (const Known& each : known)
        if (each.number == number) return each.words;
    std::snprintf(room, size, "system error %d", number);
    return room;
}

// --- Writing ---------------------------------------------------------------

// A file being written: the system's descriptor and its name.
struct File {
    // -1 stands for no open file. The struct has no destructor, so whoever opens the descriptor
    // closes it.
    int descriptor = -1;
#ifdef _WIN32
    std::wstring name;
#else
    std::string name;
#endif
};

#ifdef _WIN32
// UTF-8 to UTF-16 for the wide Windows calls. An empty result means that the text was empty or not
// valid UTF-8, since MB_ERR_INVALID_CHARS refuses malformed bytes instead of replacing them.
std::wstring wide(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &out[0], length);
    // Given a length of -1, the conversion counts the closing null too; it is cut off here,
    // because the string keeps its own.
    out.resize(static_cast<std::size_t>(length) - 1);
    return out;
}
int processNumber() { return _getpid(); }
// Exclusive creation: a name already taken fails with EEXIST, on which write() tries another one.
// Binary mode keeps the C runtime from turning each 0x0A byte into two.
int openNew(const File& file) {
    return _wopen(file.name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int openToRead(const File& file) { return _wopen(file.name.c_str(), _O_RDONLY | _O_BINARY); }
// May write less than asked, as the request is capped at 1 GiB to fit the unsigned count of
// _write. Callers loop until everything is out; readSome follows the same rule.
long long writeSome(int descriptor, const std::uint8_t* bytes, std::size_t size) {
    return _write(descriptor, bytes, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
long long readSome(int descriptor, std::uint8_t* bytes, std::size_t size) {
    return _read(descriptor, bytes, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
bool syncFile(int descriptor) { return _commit(descriptor) == 0; }
bool closeFile(int descriptor) { return _close(descriptor) == 0; }
void removeFile(const File& file) { _wunlink(file.name.c_str()); }
bool renameOver(const File& from, const char* to) {
    const std::wstring target = wide(to);
    if (!MoveFileExW(from.name.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // MoveFileExW reports through GetLastError, while write() reads errno after a failed step,
        // so the error is carried over. Anything but a denied access becomes EIO.
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return false;
    }
    return true;
}
void syncFolderOf(const char*) {}  // MOVEFILE_WRITE_THROUGH has flushed the rename
#else
int processNumber() { return static_cast<int>(getpid()); }
// O_EXCL makes a taken name fail with EEXIST, which the retry loop in write() relies on. The
// process's umask narrows the 0666 permissions.
int openNew(const File& file) { return open(file.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
int openToRead(const File& file) { return open(file.name.c_str(), O_RDONLY | O_CLOEXEC); }
long long writeSome(int descriptor, const std::uint8_t* bytes, std::size_t size) {
    return ::write(descriptor, bytes, std::min<std::size_t>(size, 1u << 30));
}
long long readSome(int descriptor, std::uint8_t* bytes, std::size_t size) {
    return ::read(descriptor, bytes, std::min<std::size_t>(size, 1u << 30));
}
// True once the system reports the bytes flushed. Where F_FULLFSYNC exists but the file system
// refuses it, plain fsync decides.
bool syncFile(int descriptor) {
#ifdef F_FULLFSYNC
    // macOS's fsync leaves the bytes in the drive's cache.
    if (fcntl(descriptor, F_FULLFSYNC) == 0) return true;
#endif
    return fsync(descriptor) == 0;
}
bool closeFile(int descriptor) { return close(descriptor) == 0; }
void removeFile(const File& file) { unlink(file.name.c_str()); }
// POSIX rename replaces an existing target in one step, so another process opening the name finds
// either the old file or the new one.
bool renameOver(const File& from, const char* to) { return rename(from.name.c_str(), to) == 0; }
// The rename itself made lasting; a file system that cannot sync a folder
// has made it so already.
void syncFolderOf(const char* path) {
    std::string folder(path);
    const std::size_t slash = folder.find_last_of('/');
    // The folder part of the path: "out/r.mat" gives "out", "/r.mat" gives "/" and a bare "r.mat"
    // gives ".".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    const int descriptor = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    // The result is dropped on purpose of the function's void type: by this time the new file
    // already stands under its name, and write() reports success either way.
    fsync(descriptor);
    close(descriptor);
}
#endif

// What a file's bytes sum to, taken eight at a time in order: what was
// written, and what is read back, the same only if every byte is.
struct Checksum {
    // Any fixed start would do, as long as Sink and readsBack begin with the same one. The state
    // is compared within one run of write() and never stored.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    // The last size % 8 bytes are mixed one by one, so the result depends on how the data are cut:
    // 12 bytes in one call mix one word and four bytes, in two calls of 6 they mix twelve single
    // bytes. Writer and read-back must therefore cut at the same places.
    void add(const std::uint8_t* bytes, std::size_t size) {
        std::size_t at = 0;
        for (; at + 8 <= size; at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            mix(word);
        }
        for (; at < size; ++at) mix(bytes[at]);
    }
    // A rotation, an exclusive or and a multiplication by an odd number can each be undone modulo
    // 2^64. Two states that differ thus stay different while the same words follow, so a single
    // changed word always shows in the end.
    void mix(std::uint64_t word) {
        state = (state << 7 | state >> 57) ^ word;
        state *= 0x100000001b3ULL;
    }
};

// The bytes of a variable on their way to the file, in blocks: each block
// checksummed as it leaves, so the whole file is checksummed in the blocks
// it is read back in.
class Sink {
public:
    // A multiple of eight, so only the last, shorter block of a file can leave bytes over for
    // Checksum to mix singly. readsBack reads in blocks of this same size.
    static constexpr std::size_t blockBytes = 1u << 20;  // a block a write: few system calls, little memory

    explicit Sink(int descriptor) : descriptor_(descriptor), block_(blockBytes) {}

    // Collects data in the block and flushes each time it is full. After a failed write the loop
    // no longer runs, so callers may go on emitting a whole tree without checking and ask error()
    // once at the end.
    void bytes(const void* data, std::size_t size) {
        const auto* from = static_cast<const std::uint8_t*>(data);
        while (size > 0 && error_ == 0) {
            const std::size_t taken = std::min(size, blockBytes - used_);
            std::memcpy(block_.data() + used_, from, taken);
            used_ += taken;
            from += taken;
            size -= taken;
            if (used_ == blockBytes) flush();
        }
    }
    // Takes at most 8 bytes at a time, the size of its source array. Longer runs of zeros are
    // split by the caller, as writeMatrix does for field names.
    void zeros(std::size_t size) {
        static constexpr std::uint8_t none[8] = {};
        bytes(none, size);
    }
    void word(std::uint32_t value) { bytes(&value, 4); }
    void tag(std::uint32_t type, std::uint64_t size) {
        word(type);
        word(static_cast<std::uint32_t>(size));
    }
    // A data element of `size` bytes whose contents `fill` writes.
    template <class Fill>
    void data(std::uint32_t type, std::uint64_t size, Fill fill) {
        // The small element puts the size in the upper half of the type's word: 3 bytes of miUINT8
        // give 2 | 3 << 16 = 0x00030002, then the 3 bytes and one zero. A size of 0 takes the
        // ordinary tag, since the reader knows a small element by a nonzero upper half.
        if (size > 0 && size <= 4) {
            word(type | static_cast<std::uint32_t>(size) << 16);
            fill();
            zeros(4 - size);
            return;
        }
        tag(type, size);
        // `fill` must emit exactly `size` bytes. The tag has already stated the size and the
        // padding below is computed from it, not from what was written.
        fill();
        zeros(padded(size) - size);
    }
    // Takes every stride-th number: a stride of 2 picks numbers[0], numbers[2], numbers[4], as for
    // one part of interleaved complex data. Consecutive numbers are passed on in one piece.
    void doubles(const double* numbers, std::size_t count, std::size_t stride) {
        if (stride == 1) {
            bytes(numbers, 8 * count);
            return;
        }
        for (std::size_t k = 0; k < count && error_ == 0; ++k) bytes(numbers + k * stride, 8);
    }
    // Also called once by write() after the last element, for the block that is only partly full.
    // With nothing collected it does nothing.
    void flush() {
        // Summed from memory before the system gets the bytes, so the later read-back is compared
        // with what was meant to be written.
        checksum.add(block_.data(), used_);
        std::size_t at = 0;
        while (at < used_) {
            const long long wrote = writeSome(descriptor_, block_.data() + at, used_ - at);
            // A signal interrupted the call before any byte was written; the same bytes are
            // offered again.
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                // A write of 0 bytes sets no errno, so it counts as EIO; looping on it might never
                // end. error_ is never set back to 0.
                error_ = wrote < 0 ? errno : EIO;
                return;
            }
            at += static_cast<std::size_t>(wrote);
        }
        written_ += used_;
        used_ = 0;
    }
    int error() const { return error_; }
    std::uint64_t written() const { return written_; }
    // Covers what flush() has taken, not what still waits in the block, so it is complete only
    // after the last flush.
    Checksum checksum;

private:
    // Borrowed: the Sink neither opens nor closes it, and write() still syncs the file after the
    // Sink is done.
    int descriptor_;
    std::vector<std::uint8_t> block_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    int error_ = 0;
};

// Emits one miMATRIX element, calling itself for the values of cells and structs. The order of
// flags, dimensions, name and contents is fixed by the format, and matrix() reads them back in
// that order. The value must have passed unwritable(), because pointers and counts are not checked
// again here.
void writeMatrix(Sink& sink, const char* name, const Value& value) {
    const std::size_t nameLength = std::strlen(name);
    // The size goes out before any content, so it is worked out ahead. tag() keeps 32 bits of it,
    // and write() compares the whole variable with mostVariableBytes before it comes this far.
    sink.tag(miMATRIX, contentBytes(nameLength, value));
    std::uint32_t flags = 0;
    switch (value.kind) {
    case Value::Kind::doubles: flags = mxDOUBLE | (value.imag ? complexFlag : 0); break;
    // MATLAB has no array class for logicals in the file: they are uint8 arrays with a flag, and
    // the reader requires that flag.
    case Value::Kind::logicals: flags = mxUINT8 | logicalFlag; break;
    case Value::Kind::text: flags = mxCHAR; break;
    case Value::Kind::cell: flags = mxCELL; break;
    case Value::Kind::structure: flags = mxSTRUCT; break;
    }
    sink.data(miUINT32, 8, [&] {
        sink.word(flags);
        // The second flags word matters only to sparse arrays, which are not written here.
        sink.word(0);
    });
    sink.data(miINT32, 8, [&] {
        sink.word(static_cast<std::uint32_t>(value.rows));
        sink.word(static_cast<std::uint32_t>(value.columns));
    });
    sink.data(miINT8, nameLength, [&] { sink.bytes(name, nameLength); });
    const std::size_t n = value.count();
    switch (value.kind) {
    case Value::Kind::doubles:
        sink.data(miDOUBLE, 8 * n, [&] { sink.doubles(value.real, n, value.stride); });
        // Both parts go through the same stride. For interleaved numbers `imag` points one number
        // after `real`.
        if (value.imag) sink.data(miDOUBLE, 8 * n, [&] { sink.doubles(value.imag, n, value.stride); });
        break;
    case Value::Kind::logicals:
        sink.data(miUINT8, n, [&] {
            for (std::size_t k = 0; k < n; ++k) {
                // Any nonzero byte is stored as 1, so callers may pass flags of other values.
                const std::uint8_t flag = value.logicals[k] != 0;
                sink.bytes(&flag, 1);
            }
        });
        break;
    case Value::Kind::text:
        // char16_t units go out as they lie in memory, which is the file's order because of the
        // byte order check at the top.
        sink.data(miUINT16, 2 * n, [&] { sink.bytes(value.text.data(), 2 * n); });
        break;
    case Value::Kind::cell:
        for (const Value& element : value.elements) writeMatrix(sink, "", element);
        break;
    case Value::Kind::structure: {
        const std::size_t length = fieldNameLength(value);
        sink.data(miINT32, 4, [&] { sink.word(static_cast<std::uint32_t>(length)); });
        sink.data(miINT8, length * value.names.size(), [&] {
            for (const std::string& field : value.names) {
                sink.bytes(field.data(), field.size());
                // Fills the slot with zeros in steps of at most 8, the most zeros() takes. A name
                // of 5 characters in a slot of 32 gets 8, 8, 8 and 3, together 27.
                for (std::size_t k = field.size(); k < length; k += 8) sink.zeros(std::min<std::size_t>(8, length - k));
            }
        });
        // Elements lie struct by struct: the fields of the first struct, then those of the second.
        // Their order within a struct has to match the names written above, as the file links the
        // two by position alone.
        for (const Value& element : value.elements) writeMatrix(sink, "", element);
        break;
    }
    }
}

// What a value written must be: the sizes its kind holds, names MATLAB
// takes. The text of what is wrong, or null.
const char* unwritable(const Value& value, int depth) {
    if (depth > deepestValue) return "values nested deeper than a result holds";
    // Dimensions are signed 32-bit numbers in the file, so 0x7fffffff is the largest either can
    // be.
    if (value.rows > 0x7fffffff || value.columns > 0x7fffffff) return "an array of more rows or columns than the format holds";
    const std::size_t n = value.count();
    switch (value.kind) {
    case Value::Kind::doubles:
        // A null pointer is allowed for an empty array, where nothing is read through it.
        if (n > 0 && !value.real) return "an array without its numbers";
        return nullptr;
    case Value::Kind::logicals:
        return n > 0 && !value.logicals ? "an array without its numbers" : nullptr;
    case Value::Kind::text:
        return value.text.size() != n ? "a text of other dimensions than its characters" : nullptr;
    case Value::Kind::cell:
        if (value.elements.size() != n) return "a cell of other dimensions than its elements";
        break;
    case Value::Kind::structure:
        // One value for each field of each struct: a 1-by-3 struct with 2 fields needs 6 elements.
        // With no fields there must be no elements, whatever the dimensions.
        if (value.elements.size() != n * value.names.size()) return "a struct of other dimensions than its fields";
        for (const std::string& name : value.names)
            if (name.empty() || name.size() > longestFieldName) return "a field name of none or more than 63 characters";
        break;
    }
    for (const Value& element : value.elements)
        if (const char* problem = unwritable(element, depth + 1)) return problem;
    return nullptr;
}

// The 128 bytes before the variables: text, no subsystem data, version
// 0x0100 and the byte order as the characters 'I' 'M' of a little-endian
// writer.
void writeHeader(Sink& sink) {
    // 116 bytes of text, 8 zeros and 4 closing bytes make the 128 of headerBytes. The text is
    // padded with spaces and has no closing null.
    char text[116];
    std::memset(text, ' ', sizeof text);
    const char* words = "MATLAB 5.0 MAT-file, written by feedersweep";
    std::memcpy(text, words, std::strlen(words));
    sink.bytes(text, sizeof text);
    sink.zeros(8);
    // The version 0x0100 with its low byte first. variables() checks these four bytes at offsets
    // 124 to 127.
    const std::uint8_t ending[4] = {0x00, 0x01, 'I', 'M'};
    sink.bytes(ending, 4);
}

// Reports a failed save and hands on the result of call::fail, so write() can return it directly.
// `number` has to be an errno value saved before other system calls could change it.
bool failedSave(call::Failure& failure, const char* what, const char* path, const char* step, int number) {
    char room[32];
    return call::fail(failure, "feedersweep:study:outputFailed", "%s could not be saved as %s: %s: %s.", what, path, step,
                      systemReason(number, room, sizeof room));
}

// The file read back whole, block by block, against the checksum of what
// was written.
bool readsBack(const File& file, std::uint64_t expectedBytes, const Checksum& expected, int& number) {
    const int descriptor = openToRead(file);
    if (descriptor < 0) {
        number = errno;
        return false;
    }
    std::vector<std::uint8_t> block(Sink::blockBytes);
    Checksum found;
    std::uint64_t total = 0;
    bool fine = true;
    for (;;) {
        std::size_t used = 0;
        // Gathers short reads into a full block before summing. Summing each read by itself could
        // cut the data at places that are no multiple of eight and give another state for the same
        // bytes.
        while (used < block.size()) {
            const long long got = readSome(descriptor, block.data() + used, block.size() - used);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                number = errno;
                fine = false;
            }
            if (got <= 0) break;
            used += static_cast<std::size_t>(got);
        }
        found.add(block.data(), used);
        total += used;
        // Only the end of the file leaves a block partly filled. A file of exactly two blocks
        // needs a third pass that reads nothing and ends here.
        if (!fine || used < block.size()) break;
    }
    closeFile(descriptor);
    // The length is compared as well. expectedBytes comes from the size functions, so this also
    // shows up a disagreement between them and writeMatrix.
    if (fine && (total != expectedBytes || found.state != expected.state)) {
        number = EIO;
        fine = false;
    }
    return fine;
}

// --- Inflating a compressed variable ----------------------------------------

// Huffman codes as their canonical counts: count[l] codes of length l, the
// symbols in code order.
struct Huffman {
    // count[0] counts the symbols that have no code; decode() starts at length 1 and never looks
    // at it. The 320 symbol places hold the largest alphabet built here, the 288 literals and
    // lengths of a fixed block.
    std::uint16_t count[16] = {};
    std::uint16_t symbol[320] = {};
};

// The compressed stream's format: zlib's wrapper around deflate blocks.
class Inflater {
public:
    // `out` has to be empty at the start: it is also the window that distances refer back into,
    // and the final checksum covers all of it. The input is borrowed and must outlive the object.
    Inflater(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) : in_(in), size_(size), out_(out) {}

    // What is wrong, or null.
    const char* run() {
        // The two header bytes and the four of the checksum, the least a stream can have.
        if (size_ < 6) return "its compressed data end early";
        const unsigned method = in_[0], flags = in_[1];
        // Low four bits 8 for deflate, a window of at most 32 KiB, a header divisible by 31 and no
        // preset dictionary. The common header 0x78 0x9C passes: 120 * 256 + 156 = 30876 = 31 *
        // 996.
        if ((method & 15) != 8 || (method >> 4) > 7 || (method * 256 + flags) % 31 != 0 || (flags & 32))
            return "its compressed data are of no known method";
        at_ = 2;
        bool last = false;
        while (!last) {
            // Three bits head each block: the lowest marks the last block, the upper two give its
            // kind.
            std::uint32_t header;
            if (!bits(3, header)) return "its compressed data end early";
            last = header & 1;
            const char* problem = nullptr;
            switch (header >> 1) {
            case 0: problem = stored(); break;
            case 1: problem = fixed(); break;
            case 2: problem = dynamic(); break;
            default: problem = "its compressed data hold a block of no kind";
            }
            if (problem) return problem;
        }
        // Adler-32 of what came out, after the last block's byte.
        bitCount_ = 0;
        if (at_ + 4 > size_) return "its compressed data end early";
        // The checksum is stored with its highest byte first, unlike the other numbers in the
        // stream.
        const std::uint32_t stated = static_cast<std::uint32_t>(in_[at_]) << 24 | in_[at_ + 1] << 16 | in_[at_ + 2] << 8 | in_[at_ + 3];
        if (stated != adler()) return "its compressed data do not sum to their checksum";
        return nullptr;
    }

private:
    // The 4 GiB of a variable's length, and no more: a damaged stream cannot
    // take all memory.
    static constexpr std::size_t mostOut = 0xffffffffu;

    // Takes the lowest bits first and loads a byte only when too few are left, so fewer than 8
    // bits remain after each call. stored() and run() depend on that when they go back to whole
    // bytes. Asking for 0 bits succeeds with the value 0, as codes without extra bits need.
    bool bits(int needed, std::uint32_t& value) {
        while (bitCount_ < needed) {
            if (at_ >= size_) return false;
            bitBuffer_ |= static_cast<std::uint64_t>(in_[at_++]) << bitCount_;
            bitCount_ += 8;
        }
        value = static_cast<std::uint32_t>(bitBuffer_ & ((1ULL << needed) - 1));
        bitBuffer_ >>= needed;
        bitCount_ -= needed;
        return true;
    }

    // -1: the stream ends; -2: no code of this table.
    int decode(const Huffman& table) {
        int code = 0, first = 0, index = 0;
        for (int length = 1; length < 16; ++length) {
            std::uint32_t bit;
            if (!bits(1, bit)) return -1;
            code |= static_cast<int>(bit);
            const int count = table.count[length];
            if (code - first < count) return table.symbol[index + code - first];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -2;
    }

    // False for lengths that give more codes than bits allow.
    static bool build(Huffman& table, const std::uint8_t* lengths, int symbols) {
        std::fill(std::begin(table.count), std::end(table.count), 0);
        for (int s = 0; s < symbols; ++s) ++table.count[lengths[s]];
        int left = 1;
        for (int length = 1; length < 16; ++length) {
            // `left` counts the codes still free at this length, doubling with each bit. Two codes
            // of length 1 leave 0, so one more of length 2 makes it -1 and the set impossible.
            left = (left << 1) - table.count[length];
            if (left < 0) return false;
        }
        std::uint16_t offsets[16] = {};
        // Where the symbols of each length begin: after those of the shorter ones. Filling in
        // symbol order below then gives the canonical order that decode() counts through.
        for (int length = 1; length < 15; ++length) offsets[length + 1] = offsets[length] + table.count[length];
        for (int s = 0; s < symbols; ++s)
            if (lengths[s] != 0) table.symbol[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
        return true;
    }

    // A stored block starts on a byte boundary, so the rest of the header's byte is skipped.
    const char* stored() {
        bitBuffer_ = 0;
        bitCount_ = 0;
        if (at_ + 4 > size_) return "its compressed data end early";
        const unsigned length = in_[at_] | in_[at_ + 1] << 8, complement = in_[at_ + 2] | in_[at_ + 3] << 8;
        at_ += 4;
        // The length is followed by its bitwise complement: a length of 5 comes as 05 00 FA FF. A
        // mismatch means the stream is out of step or altered.
        if ((length ^ 0xffffu) != complement) return "its compressed data hold a stored block of two lengths";
        if (at_ + length > size_) return "its compressed data end early";
        if (out_.size() + length > mostOut) return "its compressed data unpack beyond a variable's length";
        // The range was checked against the input just above. Copied bytes join the window, so
        // later blocks can refer back to them.
        out_.insert(out_.end(), in_ + at_, in_ + at_ + length);
        at_ += length;
        return nullptr;
    }

    const char* fixed() {
        // The code lengths that deflate prescribes for fixed blocks. Symbols 286 and 287 take part
        // so that the other codes come out right, but codes() turns them down if they appear.
        std::uint8_t lengths[288 + 30];
        int s = 0;
        for (; s < 144; ++s) lengths[s] = 8;
        for (; s < 256; ++s) lengths[s] = 9;
        for (; s < 280; ++s) lengths[s] = 7;
        for (; s < 288; ++s) lengths[s] = 8;
        for (; s < 288 + 30; ++s) lengths[s] = 5;
        Huffman literals, distances;
        // The results need no check: the literal lengths use up their codes exactly, and the 30
        // distances of 5 bits stay below the 32 possible.
        build(literals, lengths, 288);
        build(distances, lengths + 288, 30);
        return codes(literals, distances);
    }

    // A dynamic block carries its own tables, themselves Huffman coded: a small table is read
    // first, then with it the lengths of the literal and distance codes, and from these the two
    // tables for codes().
    const char* dynamic() {
        // The order in which the small table's lengths are sent. Those likely to be 0 come last,
        // so a block can leave them out; whatever is left out stays 0.
        static constexpr std::uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::uint32_t literalCount, distanceCount, lengthCount;
        if (!bits(5, literalCount) || !bits(5, distanceCount) || !bits(4, lengthCount)) return "its compressed data end early";
        literalCount += 257;
        distanceCount += 1;
        lengthCount += 4;
        // The five-bit fields could reach 288 and 32. The limit also keeps the lengths within the
        // array of 286 + 30.
        if (literalCount > 286 || distanceCount > 30) return "its compressed data hold a table of too many codes";
        std::uint8_t lengths[286 + 30] = {};
        for (std::uint32_t k = 0; k < lengthCount; ++k) {
            std::uint32_t length;
            if (!bits(3, length)) return "its compressed data end early";
            lengths[order[k]] = static_cast<std::uint8_t>(length);
        }
        Huffman table;
        if (!build(table, lengths, 19)) return "its compressed data hold a table of no code";
        std::fill(std::begin(lengths), std::end(lengths), 0);
        const std::uint32_t total = literalCount + distanceCount;
        // Literal and distance lengths form one run, since a repeat may begin in the literals and
        // end in the distances. They are parted only when the tables are built.
        for (std::uint32_t k = 0; k < total;) {
            const int symbol = decode(table);
            if (symbol < 0) return "its compressed data hold a table of no code";
            if (symbol < 16) {
                lengths[k++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint32_t repeat;
            std::uint8_t length = 0;
            // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and the
            // remaining symbol, 18, gives 11 to 138. With 18 and the bits' value 5, for instance,
            // 5 + 11 = 16 zeros follow.
            if (symbol == 16) {
                if (k == 0) return "its compressed data repeat a length before any";
                length = lengths[k - 1];
                if (!bits(2, repeat)) return "its compressed data end early";
                repeat += 3;
            } else if (symbol == 17) {
                if (!bits(3, repeat)) return "its compressed data end early";
                repeat += 3;
            } else {
                if (!bits(7, repeat)) return "its compressed data end early";
                repeat += 11;
            }
            // Checked before the lengths are stored, so a repeat cannot run past the lengths
            // announced.
            if (k + repeat > total) return "its compressed data hold more lengths than codes";
            while (repeat-- > 0) lengths[k++] = length;
        }
        // Symbol 256 is what ends a block. Without a code for it, codes() could stop only on an
        // error.
        if (lengths[256] == 0) return "its compressed data hold a table with no end of block";
        Huffman literals, distances;
        if (!build(literals, lengths, static_cast<int>(literalCount)) ||
            !build(distances, lengths + literalCount, static_cast<int>(distanceCount)))
            return "its compressed data hold a table of no code";
        return codes(literals, distances);
    }

    // Decodes symbols until the end of the block: below 256 a byte, 256 the end, above it a copy
    // from earlier output. The extra bits of the length come before the distance code and those of
    // the distance after it, so the order of the calls must stay.
    const char* codes(const Huffman& literals, const Huffman& distances) {
        static constexpr std::uint16_t lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static constexpr std::uint8_t lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static constexpr std::uint16_t distanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                           33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static constexpr std::uint8_t distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            const int symbol = decode(literals);
            if (symbol == -1) return "its compressed data end early";
            if (symbol < 0) return "its compressed data hold a code of no symbol";
            if (symbol < 256) {
                if (out_.size() >= mostOut) return "its compressed data unpack beyond a variable's length";
                out_.push_back(static_cast<std::uint8_t>(symbol));
                continue;
            }
            if (symbol == 256) return nullptr;
            const int lengthCode = symbol - 257;
            if (lengthCode >= 29) return "its compressed data hold a length of no code";
            std::uint32_t extra;
            if (!bits(lengthExtra[lengthCode], extra)) return "its compressed data end early";
            // Symbol 266, for example, is length code 9 with base 13 and one extra bit, so it
            // copies 13 or 14 bytes.
            const std::size_t length = lengthBase[lengthCode] + extra;
            const int distanceCode = decode(distances);
            if (distanceCode == -1) return "its compressed data end early";
            if (distanceCode < 0 || distanceCode >= 30) return "its compressed data hold a distance of no code";
            if (!bits(distanceExtra[distanceCode], extra)) return "its compressed data end early";
            // Distance code 5 has base 7 and one extra bit, for a distance of 7 or 8. The smallest
            // base is 1, so a copy always refers to a byte already written.
            const std::size_t distance = distanceBase[distanceCode] + extra;
            // A distance may reach back into earlier blocks, as out_ holds all output so far, but
            // not before its first byte. With a distance of 1 and a length of 4 the last byte is
            // repeated four times.
            if (distance > out_.size()) return "its compressed data refer to bytes before their start";
            if (out_.size() + length > mostOut) return "its compressed data unpack beyond a variable's length";
            // Byte by byte: a copy may overlap what it makes.
            for (std::size_t k = 0; k < length; ++k) out_.push_back(out_[out_.size() - distance]);
        }
    }

    // Two running sums modulo 65521, with the division put off to once in 5552 bytes. The single
    // byte 97 gives a = 98 and b = 98, so 98 << 16 | 98; no output at all gives 1.
    std::uint32_t adler() const {
        std::uint32_t a = 1, b = 0;
        std::size_t k = 0;
        while (k < out_.size()) {
            // The most bytes summed before b could pass 2^32.
            const std::size_t end = std::min(out_.size(), k + 5552);
            for (; k < end; ++k) {
                a += out_[k];
                b += a;
            }
            a %= 65521;
            b %= 65521;
        }
        return b << 16 | a;
    }

    const std::uint8_t* in_;
    std::size_t size_;
    std::size_t at_ = 0;
    // Bits taken from the input but not yet used, the next one lowest; bitCount_ says how many of
    // them count.
    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    std::vector<std::uint8_t>& out_;
};

// --- Reading ---------------------------------------------------------------

struct Element {
    std::uint32_t type = 0;
    const std::uint8_t* data = nullptr;
    std::size_t bytes = 0;
};

// Copied rather than read through a cast pointer, since nothing promises that the bytes are
// aligned for a 32-bit number.
std::uint32_t word(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

class Reader {
public:
    Reader(const char* label, call::Failure& failure) : label_(label), failure_(failure) {}

    // For bytes that contradict the format, against refused() for well-formed values that a result
    // does not use. Both name the place from path_, so path_ must be up to date when they are
    // called.
    bool damaged(const char* what) {
        return call::fail(failure_, "feedersweep:merge:fileDamaged", "File %s is damaged: %s%s%s.", label_, what,
                          path_.empty() ? "" : " in ", path_.c_str());
    }
    bool refused(const char* what) {
        return call::fail(failure_, "feedersweep:merge:fileValue",
                          "File %s holds %s as %s, which no result of feedersweep_study holds.", label_, what,
                          path_.c_str());
    }

    // The element at `at` of [begin, end): its tag, and where the next one
    // starts (`padding`: each element padded to 8 bytes).
    bool element(const std::uint8_t* begin, std::size_t end, std::size_t& at, Element& found, bool padding = true) {
        // `at` must not exceed `end`, or the subtraction would wrap around. Each successful call
        // keeps to this, moving `at` to `end` at most.
        if (end - at < tagBytes) return damaged("an element's tag ends early");
        const std::uint32_t first = word(begin + at);
        // Type numbers fit in 16 bits, so a nonzero upper half can only be the size of a small
        // element, whose data are the four bytes after it.
        if (first >> 16 != 0) {
            found.type = first & 0xffff;
            found.bytes = first >> 16;
            if (found.bytes > 4) return damaged("a small element of more than 4 bytes");
            found.data = begin + at + 4;
            at += tagBytes;
            return true;
        }
        found.type = first;
        found.bytes = word(begin + at + 4);
        found.data = begin + at + tagBytes;
        // Compared with the room left instead of adding to `at`, so a large length cannot overflow
        // the sum.
        if (found.bytes > end - at - tagBytes) return damaged("an element runs past the end of what holds it");
        at += tagBytes + found.bytes;
        // The last element of a file may lack its padding; a compressed one
        // has none.
        if (padding && found.type != miCOMPRESSED) at = std::min<std::size_t>(end, padded(at));
        return true;
    }

    // A miMATRIX element's data: the value, its name's bytes in `name`.
    bool matrix(const Element& outer, std::string& name, Value& value, int depth) {
        if (depth > deepestValue) return refused("values nested deeper than a result holds");
        value = Value();
        // MATLAB writes an empty struct field as a matrix element of no bytes.
        if (outer.bytes == 0) return true;
        const std::uint8_t* begin = outer.data;
        const std::size_t end = outer.bytes;
        std::size_t at = 0;
        Element flags, dimensions, named;
        // Each call moves `at` on to the next part, so the order of the three is the order in the
        // file.
        if (!element(begin, end, at, flags) || !element(begin, end, at, dimensions) || !element(begin, end, at, named))
            return false;
        if (flags.type != miUINT32 || flags.bytes != 8) return damaged("an array's flags are not two 32-bit words");
        if (dimensions.type != miINT32 || dimensions.bytes < 8 || dimensions.bytes % 4 != 0)
            return damaged("an array's dimensions are not 32-bit numbers");
        if (named.type != miINT8 && named.type != miUTF8 && named.bytes > 0) return damaged("an array's name is not text");
        name.assign(reinterpret_cast<const char*>(named.data), named.bytes);
        const std::uint32_t arrayFlags = word(flags.data);
        const unsigned arrayClass = arrayFlags & 0xff;
        const bool isComplex = arrayFlags & complexFlag, isLogical = arrayFlags & logicalFlag;
        const std::size_t dims = dimensions.bytes / 4;
        std::int32_t rows, columns;
        std::memcpy(&rows, dimensions.data, 4);
        std::memcpy(&columns, dimensions.data + 4, 4);
        if (rows < 0 || columns < 0) return damaged("an array has a negative dimension");
        // Extra dimensions of 1 do no harm: 3-by-2-by-1 is read as 3-by-2, while 3-by-2-by-2 is
        // refused.
        for (std::size_t d = 2; d < dims; ++d) {
            std::int32_t extent;
            std::memcpy(&extent, dimensions.data + 4 * d, 4);
            if (extent != 1) return refused("an array of more than two dimensions");
        }
        value.rows = static_cast<std::size_t>(rows);
        value.columns = static_cast<std::size_t>(columns);
        const std::size_t n = value.count();
        switch (arrayClass) {
        case mxDOUBLE: {
            value.kind = Value::Kind::doubles;
            Element part;
            // The class says double, yet the element may hold a smaller type: MATLAB stores whole
            // numbers compactly. numbers() turns either into doubles.
            if (!element(begin, end, at, part) || !numbers(part, n, value.ownReal)) return false;
            if (isComplex && (!element(begin, end, at, part) || !numbers(part, n, value.ownImag))) return false;
            // The pointers refer to the value's own vectors here, while a value from realArray
            // points to its caller's memory. Code that uses a Value reads through the pointers in
            // both cases.
            value.real = value.ownReal.data();
            value.imag = isComplex ? value.ownImag.data() : nullptr;
            return true;
        }
        case mxUINT8: {
            // Without the logical flag these would be plain uint8 numbers, which a result does not
            // contain.
            if (!isLogical) return refused("a uint8 array");
            value.kind = Value::Kind::logicals;
            Element part;
            std::vector<double> flagsRead;
            if (!element(begin, end, at, part) || !numbers(part, n, flagsRead)) return false;
            value.ownLogicals.resize(n);
            for (std::size_t k = 0; k < n; ++k) value.ownLogicals[k] = flagsRead[k] != 0;
            value.logicals = value.ownLogicals.data();
            return true;
        }
        case mxCHAR: {
            value.kind = Value::Kind::text;
            Element part;
            if (!element(begin, end, at, part) || !characters(part, value.text)) return false;
            // Counted after decoding, so the dimensions are compared with UTF-16 units and not
            // with the bytes stored.
            if (value.text.size() != n) return damaged("a text holds other than its dimensions' characters");
            return true;
        }
        case mxCELL: {
            value.kind = Value::Kind::cell;
            value.elements.resize(n);
            const std::size_t length = path_.size();
            for (std::size_t k = 0; k < n; ++k) {
                // Extends the path for messages, counting from 1 as MATLAB does: the second cell
                // of r.a is shown as r.a{2}. It is cut back only after success; on failure the
                // message has already been made.
                path_ += "{" + std::to_string(k + 1) + "}";
                Element part;
                std::string ignored;
                if (!element(begin, end, at, part)) return false;
                if (part.type != miMATRIX) return damaged("a cell's element is no array");
                if (!matrix(part, ignored, value.elements[k], depth + 1)) return false;
                path_.resize(length);
            }
            return true;
        }
        case mxSTRUCT: {
            value.kind = Value::Kind::structure;
            Element lengthElement, namesElement;
            if (!element(begin, end, at, lengthElement) || !element(begin, end, at, namesElement)) return false;
            if (lengthElement.type != miINT32 || lengthElement.bytes != 4) return damaged("a struct's name length is no number");
            const std::uint32_t length = word(lengthElement.data);
            if (namesElement.type != miINT8 && namesElement.bytes > 0) return damaged("a struct's field names are not text");
            // A length of 0 goes only with no names at all, and is tested first because it cannot
            // be divided by. Otherwise the names must fill whole slots.
            if (length == 0 ? namesElement.bytes != 0 : namesElement.bytes % length != 0)
                return damaged("a struct's field names do not fill their length");
            const std::size_t fields = length == 0 ? 0 : namesElement.bytes / length;
            for (std::size_t f = 0; f < fields; ++f) {
                const char* start = reinterpret_cast<const char*>(namesElement.data) + f * length;
                // A name ends at its first zero byte, or at the end of its slot if it has none.
                value.names.emplace_back(start, strnlen(start, length));
            }
            // Each value needs at least a tag of 8 bytes, so the bytes left limit how many there
            // can be before memory is taken for them. With 64 bytes left and n = 2, at most 64 / 8
            // / 2 = 4 fields pass. Dividing avoids the overflow that n * fields could have.
            if (n > 0 && fields > (end - at) / tagBytes / n) return damaged("a struct holds fewer values than fields");
            value.elements.resize(n * fields);
            const std::size_t pathLength = path_.size();
            for (std::size_t k = 0; k < n; ++k) {
                for (std::size_t f = 0; f < fields; ++f) {
                    // The struct's number is shown only where there are several, so the usual
                    // 1-by-1 struct reads r.a and not r(1).a.
                    if (n > 1) path_ += "(" + std::to_string(k + 1) + ")";
                    path_ += "." + value.names[f];
                    Element part;
                    std::string ignored;
                    if (!element(begin, end, at, part)) return false;
                    if (part.type != miMATRIX) return damaged("a struct's field is no array");
                    // The same layout as the writer's: struct by struct, with the fields in the
                    // order of `names`. With 2 fields, the second field of the third struct is
                    // element 2 * 2 + 1 = 5.
                    if (!matrix(part, ignored, value.elements[k * fields + f], depth + 1)) return false;
                    path_.resize(pathLength);
                }
            }
            return true;
        }
        case mxSPARSE: return refused("a sparse array");
        case mxOBJECT: return refused("an object");
        case mxSINGLE: return refused("a single array");
        case mxINT8: case mxINT16: case mxUINT16: case mxINT32: case mxUINT32: case mxINT64: case mxUINT64:
            return refused("an integer array");
        // Reached for class numbers outside the enum, which MATLAB uses for function handles and
        // newer objects.
        default: return refused("a value of no class the format names (a function handle or an object)");
        }
    }

    // n numbers of any of the format's numeric types, as doubles.
    bool numbers(const Element& part, std::size_t n, std::vector<double>& out) {
        std::size_t size = 0;
        switch (part.type) {
        case miINT8: case miUINT8: size = 1; break;
        case miINT16: case miUINT16: size = 2; break;
        case miINT32: case miUINT32: case miSINGLE: size = 4; break;
        case miDOUBLE: case miINT64: case miUINT64: size = 8; break;
        default: return damaged("an array's numbers are of no numeric type");
        }
        // Both tests are needed: 9 bytes of 16-bit numbers would otherwise pass for 4. Dividing
        // the bytes avoids multiplying n, which comes from the file.
        if (part.bytes % size != 0 || part.bytes / size != n) return damaged("an array holds other than its dimensions' numbers");
        out.resize(n);
        const std::uint8_t* at = part.data;
        if (part.type == miDOUBLE) {
            // Guarded because an empty vector's data() may be null, which memcpy does not allow
            // even for 0 bytes.
            if (n > 0) std::memcpy(out.data(), at, 8 * n);
            return true;
        }
        for (std::size_t k = 0; k < n; ++k, at += size) {
            switch (part.type) {
            case miINT8: out[k] = static_cast<std::int8_t>(*at); break;
            case miUINT8: out[k] = *at; break;
            case miINT16: { std::int16_t v; std::memcpy(&v, at, 2); out[k] = v; break; }
            case miUINT16: { std::uint16_t v; std::memcpy(&v, at, 2); out[k] = v; break; }
            case miINT32: { std::int32_t v; std::memcpy(&v, at, 4); out[k] = v; break; }
            case miUINT32: { std::uint32_t v; std::memcpy(&v, at, 4); out[k] = v; break; }
            case miSINGLE: { float v; std::memcpy(&v, at, 4); out[k] = v; break; }
            // 64-bit integers beyond 2^53 are rounded to the nearest double.
            case miINT64: { std::int64_t v; std::memcpy(&v, at, 8); out[k] = static_cast<double>(v); break; }
            default: { std::uint64_t v; std::memcpy(&v, at, 8); out[k] = static_cast<double>(v); break; }
            }
        }
        return true;
    }

    // A char array's data as UTF-16 code units: 16-bit units as they are,
    // bytes as their codes (Octave's chars), UTF-8 and UTF-32 decoded.
    bool characters(const Element& part, std::u16string& out) {
        const std::uint8_t* at = part.data;
        switch (part.type) {
        case miUINT16: case miUTF16: case miINT16:
            if (part.bytes % 2 != 0) return damaged("a text's 16-bit units end in half of one");
            out.resize(part.bytes / 2);
            if (!out.empty()) std::memcpy(&out[0], at, part.bytes);
            return true;
        case miUINT8: case miINT8:
            out.assign(at, at + part.bytes);
            return true;
        case miUTF8: {
            // UTF-8's own rules decide where a character ends; a byte that
            // starts none is taken as its code, as Octave takes it.
            for (std::size_t k = 0; k < part.bytes;) {
                const unsigned lead = at[k];
                // The lead byte tells how many bytes follow: 0xC3 one, 0xE2 two, 0xF0 three.
                int more = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
                // A character cut off by the end of the data is not read past it; its lead byte is
                // taken as a code by itself.
                if (k + static_cast<std::size_t>(more) >= part.bytes) more = 0;
                // The mask keeps the lead byte's share of the code: five bits with one byte to
                // follow, four with two, three with three. C3 A9 gives 3, then 3 << 6 | 0x29 =
                // 0xE9.
                std::uint32_t code = more == 0 ? lead : lead & (0x3f >> more);
                for (int m = 1; m <= more; ++m) {
                    if ((at[k + static_cast<std::size_t>(m)] & 0xc0) != 0x80) {
                        // A byte that does not continue the character ends the attempt. Only the
                        // lead byte is used up, and the next round starts at the byte after it.
                        more = 0;
                        code = lead;
                        break;
                    }
                    code = code << 6 | (at[k + static_cast<std::size_t>(m)] & 0x3f);
                }
                k += static_cast<std::size_t>(more) + 1;
                if (!unit(code, out)) return false;
            }
            return true;
        }
        case miUTF32: case miUINT32: case miINT32:
            if (part.bytes % 4 != 0) return damaged("a text's 32-bit units end in part of one");
            for (std::size_t k = 0; k < part.bytes; k += 4)
                if (!unit(word(at + k), out)) return false;
            return true;
        default: return damaged("a text's characters are of no type of text");
        }
    }

    bool unit(std::uint32_t code, std::u16string& out) {
        // Such a character would take two UTF-16 units; here each character becomes exactly one,
        // and anything larger is refused.
        if (code > 0xffff) return refused("a character beyond 16 bits");
        out.push_back(static_cast<char16_t>(code));
        return true;
    }

    // The file's variables in order until `wanted`.
    bool variables(const std::uint8_t* bytes, std::size_t size, const char* wanted, Value& value) {
        if (size < headerBytes || std::memcmp(bytes, "MATLAB 5.0 MAT-file", 19) != 0)
            return call::fail(failure_, "feedersweep:merge:fileFormat",
                              "File %s is not a MAT file: it does not begin with a MAT file's header.", label_);
        if (bytes[126] == 'M' && bytes[127] == 'I')
            return call::fail(failure_, "feedersweep:merge:fileFormat",
                              "File %s is a MAT file written big-endian, which a study's files never are.", label_);
        const unsigned version = bytes[124] | bytes[125] << 8;
        if (bytes[126] != 'I' || bytes[127] != 'M' || version != 0x0100)
            return call::fail(failure_, "feedersweep:merge:fileFormat",
                              "File %s is not a MAT file of version 5, 6 or 7 (its header's version and byte "
                              "order are not 0x0100 and IM).", label_);
        std::size_t at = headerBytes;
        while (at < size) {
            // A whole file's element ends on a tag's boundary: a short last
            // tag is a file written in part.
            Element found;
            path_.clear();
            if (!element(bytes, size, at, found)) return false;
            // Lives for one round of the loop. After unpacking, `found` points into it, which
            // holds because matrix() copies what it keeps.
            std::vector<std::uint8_t> unpacked;
            if (found.type == miCOMPRESSED) {
                Inflater inflater(found.data, found.bytes, unpacked);
                if (const char* problem = inflater.run()) return damaged(problem);
                std::size_t inner = 0;
                // A compressed element wraps one ordinary element with a tag of its own, so it is
                // parsed again from the unpacked bytes.
                if (!element(unpacked.data(), unpacked.size(), inner, found)) return false;
            }
            if (found.type != miMATRIX) return damaged("a variable that is no array");
            std::string name;
            Value read;
            // The name before the rest, to pass over other variables unread.
            if (!variableName(found, name)) return false;
            // Unwanted variables are passed over before their class is looked at, so a file may
            // also hold arrays that matrix() would refuse.
            if (name != wanted) continue;
            path_ = name;
            if (!matrix(found, name, read, 0)) return false;
            // The pointers inside `read` refer to its own vectors. Moving a vector hands over its
            // buffer unchanged, so they still hold in `value`.
            value = std::move(read);
            return true;
        }
        return call::fail(failure_, "feedersweep:merge:fileVariable",
                          "File %s holds no variable %s (a result of feedersweep_study).", label_, wanted);
    }

    bool variableName(const Element& outer, std::string& name) {
        std::size_t at = 0;
        Element part;
        // The name is the third part, after flags and dimensions, so `part` holds it when the loop
        // ends.
        for (int k = 0; k < 3; ++k)
            if (!element(outer.data, outer.bytes, at, part)) return false;
        name.assign(reinterpret_cast<const char*>(part.data), part.bytes);
        return true;
    }

private:
    const char* label_;
    call::Failure& failure_;
    // Where in the variable the reader is, such as r.a{2}, for messages only. It is empty until a
    // variable has been chosen by name.
    std::string path_;
};

}  // namespace

// Null for anything but a 1-by-1 struct and for a name not found. With a single struct, element f
// belongs to name f. The pointer leads into this value and holds only while its elements stay as
// they are.
const Value* Value::field(const char* name) const {
    if (kind != Kind::structure || count() != 1) return nullptr;
    for (std::size_t f = 0; f < names.size(); ++f)
        if (names[f] == name) return &elements[f];
    return nullptr;
}

// Borrows the numbers without copying, so they must stay in place until the value has been
// written.
Value realArray(const double* numbers, std::size_t rows, std::size_t columns) {
    Value value;
    value.rows = rows;
    value.columns = columns;
    value.real = numbers;
    return value;
}

// Both parts share one stride. Interleaved numbers at p are passed as p and p + 1 with a stride of
// 2; like realArray, it only borrows them.
Value complexArray(const double* real, const double* imag, std::size_t rows, std::size_t columns, std::size_t stride) {
    Value value = realArray(real, rows, columns);
    value.imag = imag;
    value.stride = stride;
    return value;
}

// One byte a flag, borrowed like the numbers of realArray.
Value logicalArray(const std::uint8_t* flags, std::size_t rows, std::size_t columns) {
    Value value;
    value.kind = Value::Kind::logicals;
    value.rows = rows;
    value.columns = columns;
    value.logicals = flags;
    return value;
}

// Each char becomes one UTF-16 unit without decoding, so the text has to be ASCII. An empty text
// becomes 0-by-0, as MATLAB's '' is.
Value textRow(const std::string& ascii) {
    Value value;
    value.kind = Value::Kind::text;
    value.rows = ascii.empty() ? 0 : 1;
    value.columns = ascii.size();
    value.text.assign(ascii.begin(), ascii.end());
    return value;
}

Value emptyArray() { return Value(); }

// Starts without fields; addField() supplies them in the order they are to appear in the file.
Value structScalar() {
    Value value;
    value.kind = Value::Kind::structure;
    value.rows = value.columns = 1;
    return value;
}

// Adds one name and one value together, which keeps the count unwritable() asks for in a 1-by-1
// struct. Pointers from field() may no longer hold afterwards, as the vector can move its
// elements.
void addField(Value& structure, const char* name, Value value) {
    structure.names.emplace_back(name);
    structure.elements.push_back(std::move(value));
}

// The variable's tag included, the file's header not. Nothing is written, so a caller can learn
// the size beforehand.
std::uint64_t variableBytes(const char* name, const Value& value) {
    return matrixElementBytes(std::strlen(name), value);
}

// Replaces `path` only as the last step, so a failure before that leaves an existing file as it
// was. Failures after the temporary file is created meet at one place below, which removes it.
bool write(const char* path, const char* name, const Value& value, const char* what, call::Failure& failure) {
    // Has to come before the size computation, which takes the counts, names and elements as
    // consistent.
    if (const char* problem = unwritable(value, 0))
        return call::fail(failure, "feedersweep:study:outputFailed", "%s could not be saved as %s: it holds %s.", what,
                          path, problem);
    const std::uint64_t bytes = variableBytes(name, value);
    if (bytes > mostVariableBytes)
        return call::fail(failure, "feedersweep:study:outputTooLarge",
                          "%s takes about %.2f GB, more than the %.0f MB a study file holds; run the study in slices "
                          "or keep fewer outputs whole.", what, static_cast<double>(bytes) / 1e9,
                          static_cast<double>(mostVariableBytes) / 1048576.0);
    // A name of this call's own beside the target: no other writer's, and
    // one that the merge's patterns pass over.
    File file;
    // EEXIST gets the loop started and keeps it going: only a name already taken is worth another
    // try, while any other error ends it at once.
    int number = EEXIST;
    std::random_device device;
    const std::uint64_t salt = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 64 && file.descriptor < 0 && number == EEXIST; ++attempt) {
        char suffix[64];
        // Gives names such as r.mat.1234-0a1b2c3d.partial. Process number, random device, clock
        // and attempt all go in, so the names still differ where one of them repeats.
        std::snprintf(suffix, sizeof suffix, ".%d-%08x.partial", processNumber(),
                      static_cast<unsigned>((device() ^ salt ^ static_cast<std::uint64_t>(attempt) * 0x9e3779b9u) & 0xffffffffu));
        // In the target's own folder, since a rename within one file system needs no copying.
        const std::string temporary = std::string(path) + suffix;
#ifdef _WIN32
        file.name = wide(temporary.c_str());
        if (file.name.empty()) {
            number = EINVAL;
            break;
        }
#else
        file.name = temporary;
#endif
        file.descriptor = openNew(file);
        number = file.descriptor < 0 ? errno : 0;
    }
    if (file.descriptor < 0) return failedSave(failure, what, path, "cannot create a file beside it", number);

    Sink sink(file.descriptor);
    writeHeader(sink);
    writeMatrix(sink, name, value);
    // Writes out the last, partly filled block; without it the end of the variable would be
    // missing from the file and from the checksum.
    sink.flush();
    const char* step = nullptr;
    number = sink.error();
    if (number != 0) {
        step = "cannot write it";
    } else if (!syncFile(file.descriptor)) {
        step = "cannot sync it to the disk";
        number = errno;
    }
    // Closed even after a failure, but only the first failure is reported. The number was saved
    // above, because closing may change errno.
    if (!closeFile(file.descriptor) && !step) {
        step = "cannot close it";
        number = errno;
    }
    // Done after closing and before the rename, so a file that does not read back as written never
    // takes the target's name.
    if (!step && !readsBack(file, headerBytes + bytes, sink.checksum, number)) step = "it reads back other than written";
    if (!step && !renameOver(file, path)) {
        step = "cannot rename it over the name";
        number = errno;
    }
    if (step) {
        removeFile(file);
        return failedSave(failure, what, path, step, number);
    }
    // Only after the rename, because it is the folder's entry that is made lasting here.
    syncFolderOf(path);
    return true;
}

// Reads from bytes already in memory. `label` serves only to name the source in messages; read()
// passes the path for it.
bool parse(const std::uint8_t* bytes, std::size_t size, const char* name, const char* label, Value& value,
           call::Failure& failure) {
    Reader reader(label, failure);
    return reader.variables(bytes, size, name, value);
}

bool read(const char* path, const char* name, Value& value, call::Failure& failure) {
    File file;
#ifdef _WIN32
    file.name = wide(path);
#else
    file.name = path;
#endif
    char room[32];
    const int descriptor = openToRead(file);
    if (descriptor < 0) {
        const int number = errno;
        return call::fail(failure, "feedersweep:merge:fileRead", "Cannot read file %s: %s.", path,
                          systemReason(number, room, sizeof room));
    }
    // Sized below to one byte more than the file's stated length. A file of 1000 bytes gets 1001,
    // so after the data are read there is still room for the read that returns 0, and the buffer
    // need not grow to find the end.
    std::vector<std::uint8_t> bytes;
    int number = 0;
    std::size_t used = 0;
    // Room for the whole file at once where its size is known: no copy as
    // it grows.
#ifdef _WIN32
    struct _stat64 status;
    if (_fstat64(descriptor, &status) == 0 && status.st_size > 0) bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
#else
    struct stat status;
    if (fstat(descriptor, &status) == 0 && status.st_size > 0) bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
#endif
    for (;;) {
        // Needed where no size was known or the file has grown since. From nothing the buffer goes
        // to 1 MiB, then 2 MiB, then 4 MiB.
        if (bytes.size() == used) bytes.resize(std::max<std::size_t>(2 * bytes.size(), used + Sink::blockBytes));
        const long long got = readSome(descriptor, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) number = errno;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    // Cuts off the spare room, so that parse() takes only bytes that were really read.
    bytes.resize(used);
    closeFile(descriptor);
    // Checked after closing, with the number saved in the loop. A file read in part is not parsed.
    if (number != 0)
        return call::fail(failure, "feedersweep:merge:fileRead", "Cannot read file %s: %s.", path,
                          systemReason(number, room, sizeof room));
    return parse(bytes.data(), bytes.size(), name, path, value, failure);
}

}  // namespace study::matfile
