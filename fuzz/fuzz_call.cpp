// Coverage-guided fuzzing of whole calls of mexFunction through the stand-in
// host. The input bytes describe one call: how many inputs and outputs, each
// input's class, complexity, shape and values, and an allocation that fails.
// Every call is checked for what a host needs of a module: no slot written
// past those offered, nothing stored when it raises, only feedersweep:
// identifiers, the caller's inputs untouched, and on success the documented
// outputs, equal bit for bit to those of the same call with inputs 1 to 4 as
// complex doubles. A broken property aborts, so libFuzzer keeps the input.
//
// The byte format is read from the front, one field after the other; bytes
// past the end read as zero, and zero everywhere means a valid call of five
// full double inputs for two sample cases, so mutations start near valid calls.
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver.h"
#include "sample_feeder.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

// ---- Allocation control -------------------------------------------------
// Armed only while the entry point runs, so the fuzzer's own bookkeeping is
// never refused. Atomic because the module may allocate on worker threads.

// Free memory of the host for one call, in bytes: room for a few thousand
// cases, so that huge counts run out of memory at once instead of solving
// for minutes.
constexpr std::size_t hostMemory = std::size_t{32} << 20;

std::atomic<bool> armed{false};
std::atomic<long> allocationsBeforeFailure{-1};  // the allocation after this many fails; negative: none
std::atomic<bool> failureStruck{false};
std::atomic<std::size_t> liveBytes{0};
std::size_t liveAtArming = 0;
std::size_t callMemory = hostMemory;

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (armed.load(std::memory_order_relaxed)) {
        if (allocationsBeforeFailure.fetch_sub(1) == 0) {
            failureStruck = true;
            throw std::bad_alloc();
        }
        const std::size_t used = liveBytes.load() - liveAtArming;
        if (size > callMemory || used + size > callMemory) throw std::bad_alloc();
    }
    if (!size) size = 1;
    void* block = alignment ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                            : std::malloc(size);
    if (!block) throw std::bad_alloc();
    liveBytes += malloc_usable_size(block);
    return block;
}

void release(void* block) noexcept {
    if (!block) return;
    liveBytes -= malloc_usable_size(block);
    std::free(block);
}

struct Injection {
    long failingAllocation = -1;
    int failingCreation = -1;
    std::size_t memory = hostMemory;
};
Injection injection;

void armedEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    struct Disarm {
        ~Disarm() {
            armed = false;
            allocationsBeforeFailure = -1;
        }
    } disarm;
    failureStruck = false;
    callMemory = injection.memory;
    allocationsBeforeFailure = injection.failingAllocation;
    liveAtArming = liveBytes.load();
    armed = true;
    mexFunction(nlhs, plhs, nrhs, prhs);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
    return operator new(size, alignment, tag);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }

namespace {

// ---- Reading the input bytes --------------------------------------------

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    std::uint8_t byte() {
        if (!left_) return 0;
        --left_;
        return *data_++;
    }
    unsigned below(unsigned limit) { return byte() % limit; }
    unsigned word() { return byte() | unsigned{byte()} << 8; }
    double raw() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= std::uint64_t{byte()} << (8 * i);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Values that break careless code: signed zeros, NaNs (a negative one and one
// with a payload), infinities, subnormals, values whose square overflows or
// underflows, the overflow limit, the 32- and 64-bit integer limits, and the
// feeder's own magnitudes.
const double specialValues[] = {
    0.0, -0.0, 1.0, -1.0, 0.5, 2.7, -0.5, nan, -nan, fromBits(0x7ff0000000000001ULL), fromBits(0x7ff8dead00000000ULL),
    inf, -inf, std::numeric_limits<double>::min(), -std::numeric_limits<double>::min(),
    std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(), 1e-310,
    std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), 1e154, -1e154, 1e200, 1e308, 1e-154,
    1e-200, 12660.0, -12660.0, 2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 2147483647.5,
    2147483646.9, 4294967295.0, 4294967296.0, 3e9, 9007199254740992.0, 9223372036854775808.0,
    18446744073709551616.0, 1e300, 34.0, 35.0, 70.0, 1e-15, 100.0, 0.1, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0,
};
constexpr unsigned specialCount = sizeof specialValues / sizeof specialValues[0];

// The classes an input can have; double, the one the module takes, most often.
const char* const classNames[16] = {"double", "double", "double", "single", "char",  "logical", "int8",  "uint8",
                                    "int16",  "uint16", "int32",  "uint32", "int64", "uint64",  "cell", "struct"};

bool numericClass(const std::string& name) {
    return name != "char" && name != "logical" && name != "cell" && name != "struct";
}

// What the module reads each input as: 0 Z, 1 spare, 2 loads, 3 V0, 4 the
// count, 5 the thread count, 6 one input too many.
enum Role { impedance, spare, loads, voltages, count, threads, extra };

// Whole thread counts above this are wrapped below it: the fuzzer must not
// start hundreds of threads per call.
constexpr double maxThreads = 4;

struct SampleData {
    SampleFeeder feeder = makeSampleFeeder();
    std::vector<ComplexVector> hourLoad;
    SampleData() {
        for (int hour = 0; hour < 24; ++hour) hourLoad.push_back(scaledLoad(feeder, dailyLoadLevel(hour)));
    }
};
const SampleData& sample() {
    static const SampleData data;
    return data;
}

// The value a sensible caller passes at `position` of an input in this role.
double sensibleValue(Role role, std::size_t position, bool imaginary, unsigned cases) {
    switch (role) {
        case impedance: {
            const auto z = sample().feeder.branchImpedance[position % branchCount];
            return imaginary ? z.imag() : z.real();
        }
        case spare: return imaginary ? -2.0 : 1.0;
        case loads: {
            const auto s = sample().hourLoad[(position / nodeCount) % 24][position % nodeCount];
            return imaginary ? s.imag() : s.real();
        }
        case voltages: return imaginary ? 0.0 : sampleSourceVoltage;
        case count: return imaginary ? 0.0 : cases;
        default: return imaginary ? 0.0 : 1.0;
    }
}

double capped(Role role, double value) {
    if (role >= threads && std::isfinite(value) && value == std::trunc(value) && value > maxThreads)
        return std::fmod(value, maxThreads + 1);
    return value;
}

// Fills the first `n` values of `real` and `imag` (empty when not complex).
void generateValues(Bytes& in, Role role, unsigned cases, std::size_t n, bool complex, std::vector<double>& real,
                    std::vector<double>& imag) {
    real.assign(n, 0.0);
    imag.assign(complex ? n : 0, 0.0);
    const unsigned mode = in.below(4);
    for (std::size_t i = 0; i < n; ++i) {
        switch (mode) {
            case 0:
            case 1:
                real[i] = sensibleValue(role, i, false, cases);
                if (complex) imag[i] = sensibleValue(role, i, true, cases);
                break;
            case 2:
                real[i] = specialValues[in.below(specialCount)];
                if (complex) imag[i] = specialValues[in.below(specialCount)];
                break;
            default:
                real[i] = in.raw();
                if (complex) imag[i] = in.raw();
        }
    }
    if (mode == 1 && n > 0) {  // a sensible input with a few bad values
        const unsigned patches = 1 + in.below(4);
        for (unsigned p = 0; p < patches; ++p) {
            const std::size_t at = in.word() % n;
            const double value = specialValues[in.below(specialCount)];
            if (complex && (in.byte() & 1)) imag[at] = value;
            else real[at] = value;
        }
    }
    for (double& value : real) value = capped(role, value);
}

// ---- Inputs -------------------------------------------------------------

// Anonymous memory for an array claiming more elements than the fuzzer could
// hold: reserved, not committed, zero where unwritten, and read only once
// filled, so the module can read it all but change nothing.
class Mapping {
public:
    explicit Mapping(std::size_t doubles) : bytes_(doubles * sizeof(double)) {
        void* at = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (at != MAP_FAILED) data_ = static_cast<double*>(at);
    }
    ~Mapping() {
        if (data_) munmap(data_, bytes_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    double* data() const { return data_; }
    void seal() const { mprotect(data_, bytes_, PROT_READ); }

private:
    std::size_t bytes_;
    double* data_ = nullptr;
};

// Case counts of claimed arrays: the 32-bit limits, and counts large enough
// to exhaust the host's memory or just within it.
const std::size_t claimedColumns[] = {2147483647, 2147483648, 2147483646, std::size_t{1} << 20,
                                      100000,     10000,      3000,       500};
constexpr unsigned claimedCount = sizeof claimedColumns / sizeof claimedColumns[0];
// Values the fuzzer writes at the start of a claimed array; the rest read as zero.
constexpr std::size_t claimedPrefix = 4 * nodeCount;

struct Input {
    standin::Array array;
    std::unique_ptr<Mapping> real, imag;  // a claimed array's data
    // A copy of the stored values, to see that the call changed nothing.
    std::vector<double> before;
    std::vector<unsigned char> typedBefore;
};

std::string describe(const mxArray* a) {
    char text[160];
    std::snprintf(text, sizeof text, "%s%s%s %zux%zu%s", a->sparse ? "sparse " : "", a->complex ? "complex " : "",
                  a->className.c_str(), a->rows, a->columns, a->externalReal ? " (claimed)" : "");
    return text;
}

void makeInput(Bytes& in, Role role, unsigned cases, Input& input) {
    const unsigned classByte = in.byte();
    const std::string className = classNames[classByte & 15];
    const bool complex = numericClass(className) && (classByte & 16);
    const bool sparse = (className == "double" || className == "logical") && (classByte >> 5) == 7;

    const std::size_t needed = role <= spare ? branchCount : role <= voltages ? std::size_t{nodeCount} * cases : 1;
    const std::size_t neededRows = role <= spare ? branchCount : role <= voltages ? nodeCount : 1;
    const std::size_t neededColumns = role <= spare ? 1 : role <= voltages ? cases : 1;
    std::size_t rows = neededRows, columns = neededColumns;
    switch (in.below(8)) {
        case 0: break;
        case 1: rows = 1, columns = needed; break;
        case 2: rows = needed ? needed - 1 : 0, columns = 1; break;  // one short
        case 3:                                                       // more than needed
            if (role == loads || role == voltages) columns += 1 + in.below(3);
            else rows = needed + 1 + in.below(70);
            break;
        case 4: {  // empty, in the shapes hosts make
            static const std::size_t empty[][2] = {{0, 0}, {0, 1}, {1, 0}, {35, 0}};
            const unsigned which = in.below(4);
            rows = empty[which][0], columns = empty[which][1];
            break;
        }
        case 5: rows = in.below(41), columns = in.below(9); break;
        case 6:
            if (className == "double" && !sparse) {  // claims more elements than memory could hold
                rows = role <= spare ? branchCount : nodeCount;
                columns = claimedColumns[in.below(claimedCount)];
                input.real = std::make_unique<Mapping>(rows * columns);
                if (complex) input.imag = std::make_unique<Mapping>(rows * columns);
                if (!input.real->data() || (complex && !input.imag->data())) {
                    input.real.reset(), input.imag.reset();
                    rows = neededRows, columns = neededColumns;
                }
            }
            break;
        default: rows = columns = 1; break;
    }

    std::vector<double> real, imag;
    if (input.real) {
        generateValues(in, role, cases, std::min(claimedPrefix, rows * columns), complex, real, imag);
        std::copy(real.begin(), real.end(), input.real->data());
        input.real->seal();
        if (input.imag) {
            std::copy(imag.begin(), imag.end(), input.imag->data());
            input.imag->seal();
        }
        input.array.reset(standin::externalArray(rows, columns, input.real->data(),
                                                 input.imag ? input.imag->data() : nullptr));
        return;
    }
    const unsigned mostSparseValues = static_cast<unsigned>(std::clamp<std::size_t>(rows * columns, 1, 40));
    const std::size_t sparseValues = sparse ? 1 + in.below(mostSparseValues) : 1;
    input.array.reset(standin::createArray(className, rows, columns, complex, sparse, sparseValues));
    generateValues(in, role, cases, standin::storedValueCount(input.array.get()), complex, real, imag);
    standin::setStoredValues(input.array.get(), real, imag);
    input.before.assign(input.array->real.begin(), input.array->real.end());
    input.before.insert(input.before.end(), input.array->imag.begin(), input.array->imag.end());
    input.typedBefore.assign(input.array->typedReal.begin(), input.array->typedReal.end());
    input.typedBefore.insert(input.typedBefore.end(), input.array->typedImag.begin(), input.array->typedImag.end());
}

bool unchanged(const Input& input) {
    if (input.real) return true;  // sealed: a write would have faulted
    std::vector<double> now(input.array->real.begin(), input.array->real.end());
    now.insert(now.end(), input.array->imag.begin(), input.array->imag.end());
    std::vector<unsigned char> typedNow(input.array->typedReal.begin(), input.array->typedReal.end());
    typedNow.insert(typedNow.end(), input.array->typedImag.begin(), input.array->typedImag.end());
    return typedNow == input.typedBefore && now.size() == input.before.size() &&
           (now.empty() || std::memcmp(now.data(), input.before.data(), now.size() * sizeof(double)) == 0);
}

// Inputs 1 to 4 as the complex double arrays a caller could have passed
// instead: the same real parts, zero imaginary parts.
struct ComplexCopy {
    standin::Array array;
    std::unique_ptr<Mapping> zeros;
};

ComplexCopy asComplexDouble(const Input& input) {
    const mxArray* a = input.array.get();
    ComplexCopy copy;
    if (a->externalReal) {
        copy.zeros = std::make_unique<Mapping>(a->rows * a->columns);
        if (!copy.zeros->data()) return copy;
        copy.zeros->seal();
        copy.array.reset(standin::externalArray(a->rows, a->columns, a->externalReal,
                                                a->externalImag ? a->externalImag : copy.zeros->data()));
        return copy;
    }
    std::vector<double> real(standin::storedValueCount(a)), imag(real.size());
    for (std::size_t i = 0; i < real.size(); ++i) {
        real[i] = standin::storedValue(a, i);
        imag[i] = standin::storedValue(a, i, true);
    }
    copy.array.reset(standin::complexMatrix(a->rows, a->columns, real, imag));
    return copy;
}

// ---- Checking -----------------------------------------------------------

std::string callText;  // the call being checked, for the report
// FEEDERSWEEP_FUZZ_TRACE=1 prints every call and how it ended, to follow an
// input through the fuzzer by hand.
const bool tracing = std::getenv("FEEDERSWEEP_FUZZ_TRACE") != nullptr;

[[noreturn]] void violated(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "\n*** property violated: %s%s%s\n*** call: %s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str(), callText.c_str());
    std::abort();
}

void require(bool holds, const char* what, const std::string& detail = {}) {
    if (!holds) violated(what, detail);
}

// The documented outputs of a successful call of `cases` cases.
void checkDocumentedOutputs(const standin::CallOutcome& outcome, std::size_t cases) {
    const std::size_t rows[] = {nodeCount, nodeCount, branchCount, 1, 1};
    require(outcome.outputs.size() <= 5, "more than five outputs accepted");
    for (std::size_t slot = 0; slot < outcome.outputs.size(); ++slot) {
        const mxArray* out = outcome.outputs[slot].get();
        const std::string which = "output " + std::to_string(slot + 1);
        require(out != nullptr, "a requested output was not stored", which);
        require(out->className == "double" && !out->sparse && !out->externalReal, "output not a full double", which);
        require(out->rows == rows[slot] && out->columns == cases, "output of the wrong size",
                which + " is " + describe(out));
        require(out->complex == (slot < 3), "output of the wrong complexity", which);
        if (slot == 3)
            for (double passes : out->real)
                require(passes >= 1 && passes <= 100 && passes == std::trunc(passes), "passes not 1 to 100",
                        std::to_string(passes));
        if (slot == 4)
            for (double change : out->real)
                require(std::isnan(change) || change >= 0, "negative voltage change", std::to_string(change));
    }
}

bool sameBits(const standin::ZeroedVector<double>& a, const standin::ZeroedVector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

int creationsInLastCall() {
    int creations = 0;
    for (const std::string& call : standin::callLog()) creations += call == "mxCreateDoubleMatrix_730";
    return creations;
}

void fuzzOneCall(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const int nlhs = static_cast<int>(in.below(8));
    const int nrhs = static_cast<int>((in.below(8) + 5) % 8);  // zero gives the five inputs of a valid call
    const unsigned cases = (in.below(9) + 2) % 9;               // what sensible inputs are sized for
    injection = {};
    switch (in.below(4)) {
        case 1: injection.failingAllocation = static_cast<long>(in.word()); break;
        case 2: injection.failingCreation = static_cast<int>(in.below(8)); break;
        default: break;
    }

    std::vector<Input> inputs(nrhs);
    for (int i = 0; i < nrhs; ++i) makeInput(in, static_cast<Role>(i), cases, inputs[i]);
    std::vector<const mxArray*> pointers;
    callText = "nlhs " + std::to_string(nlhs) + ", inputs:";
    for (const Input& input : inputs) {
        pointers.push_back(input.array.get());
        callText += " [" + describe(input.array.get()) + "]";
    }
    if (nrhs > count) {
        char countText[64];
        std::snprintf(countText, sizeof countText, ", count %.17g", mxGetScalar(pointers[count]));
        callText += countText;
    }
    char injected[64];
    std::snprintf(injected, sizeof injected, ", failing allocation %ld, failing creation %d",
                  injection.failingAllocation, injection.failingCreation);
    callText += injected;

    standin::failCreationAt(injection.failingCreation);
    const standin::CallOutcome outcome = standin::callEntry(armedEntry, nlhs, pointers);
    standin::failCreationAt(-1);
    const bool struck = failureStruck || (injection.failingCreation >= 0 &&
                                          creationsInLastCall() > injection.failingCreation);

    if (tracing)
        std::fprintf(stderr, "call: %s\n  -> %s %s\n", callText.c_str(),
                     outcome.raised ? outcome.identifier.c_str() : "success", outcome.message.c_str());
    require(!outcome.wrotePastSlots, "wrote past the offered output slots");
    for (int i = 0; i < nrhs; ++i) require(unchanged(inputs[i]), "changed an input", std::to_string(i + 1));
    if (outcome.raised) {
        require(outcome.identifier.rfind("feedersweep:", 0) == 0 && outcome.identifier.size() > 12,
                "error without a feedersweep: identifier", outcome.identifier + " " + outcome.message);
        require(!outcome.message.empty(), "error without a message", outcome.identifier);
        require(!outcome.storedOnError, "stored an output and raised", outcome.identifier);
        require(outcome.leftToHost == 0, "raised without releasing what it created", outcome.identifier);
        if (struck)
            require(outcome.identifier == "feedersweep:outOfMemory", "a failed allocation reported otherwise",
                    outcome.identifier + " " + outcome.message);
        return;
    }

    require(nrhs > count, "succeeded without a count");
    for (int i = 0; i < std::min(nrhs, 4); ++i)
        require(!inputs[i].array->sparse && numericClass(inputs[i].array->className),
                "accepted a sparse or non-numeric input", std::to_string(i + 1));
    // It succeeded, so the count truncates to a whole number of cases.
    checkDocumentedOutputs(outcome, static_cast<std::size_t>(std::trunc(mxGetScalar(pointers[count]))));

    std::vector<ComplexCopy> copies;
    std::vector<const mxArray*> complexPointers = pointers;
    for (int i = 0; i < std::min(nrhs, 4); ++i) {
        copies.push_back(asComplexDouble(inputs[i]));
        if (!copies.back().array) return;  // no address space for the zeros: nothing to compare
        complexPointers[i] = copies.back().array.get();
    }
    injection = {};
    injection.memory = 4 * hostMemory;  // the same call, without a fault of the host's
    const standin::CallOutcome reference = standin::callEntry(armedEntry, nlhs, complexPointers);
    require(!reference.raised, "the call with complex double inputs failed",
            reference.identifier + " " + reference.message);
    for (std::size_t slot = 0; slot < outcome.outputs.size(); ++slot) {
        const mxArray* a = outcome.outputs[slot].get();
        const mxArray* b = reference.outputs[slot].get();
        require(b && a->rows == b->rows && a->columns == b->columns && a->complex == b->complex &&
                    sameBits(a->real, b->real) && sameBits(a->imag, b->imag),
                "outputs differ from those of complex double inputs", "output " + std::to_string(slot + 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzOneCall(data, size);
    return 0;
}
