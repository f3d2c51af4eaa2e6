// Allocation failure at every point of a call. The gateway is linked into this
// program (the deliverable keeps its C++ runtime to itself), so the program's
// replacement of operator new reaches every allocation of the call, the
// stand-in host's included. On Windows each DLL keeps its own runtime, so there
// it reaches the gateway's and the solver's allocations only; the host's own
// failures are the gateway suite's (failCreationAt).
#include <cstdlib>
#include <limits>
#include <string>
#include <new>

#include "gateway_support.h"
#include "workers.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {
// Allocations left before the failing one; negative means never fail. Armed
// only while the entry point runs, so the driver's own bookkeeping is spared.
long allocationsBeforeFailure = -1;
bool failureStruck = false;
long armedFailure = -1;
std::size_t bytesWhileArmed = 0;

void armedEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    struct Disarm {
        ~Disarm() { allocationsBeforeFailure = -1; }
    } disarm;
    failureStruck = false;
    allocationsBeforeFailure = armedFailure;
    mexFunction(nlhs, plhs, nrhs, prhs);
}
}  // namespace

// GCC cannot see that these replacements pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;  // only this one fails
        failureStruck = true;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (allocationsBeforeFailure >= 0) bytesWhileArmed += size;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace gateway_test {
namespace {

TEST(GatewayMemory, EveryAllocationFailureIsReportedAndReleased) {
    // With the default thread and with workers, whose set-up allocates too
    // (600 cases feed three threads): each call starts the pool afresh. A
    // worker the pool cannot allocate leaves its share to the calling thread,
    // so such a failure need not fail the call, but must not change a bit.
    struct Setting {
        int cases;
        bool workers;
    };
    for (const Setting setting : {Setting{3, false}, Setting{600, true}}) {
        Batch day = sampleDay(3);
        extendBatch(day, setting.cases, [](int k) { return 0.4 + 0.6 * (k % 24) / 24.0; });
        const Reference expected = solveDirectly(day, setting.cases);
        const bool workers = setting.workers;
        HostInputs inputs = hostInputs(day, setting.cases);
        if (workers) inputs.owned.push_back(hostScalar(3));
        const std::size_t liveBefore = standin::liveArrayCount();
        for (long failing = 0;; ++failing) {
            SCOPED_TRACE(std::to_string(setting.cases) + " cases, " + (workers ? "workers, " : "") + "allocation " +
                         std::to_string(failing));
            if (workers) endWorkers();
            armedFailure = failing;
            standin::CallOutcome outcome = standin::callEntry(armedEntry, 5, inputs.pointers());
            if (failureStruck && workers && !outcome.raised) {
                expectOutputsMatch(outcome, expected);
                continue;
            }
            if (!failureStruck) {
                expectOutputsMatch(outcome, expected);
                // A call on one thread may allocate nothing at all; the
                // workers' set-up always does.
                if (workers) {
                    EXPECT_GT(failing, 0) << "no allocation seen; is the replacement in effect?";
                }
                break;
            }
            EXPECT_TRUE(outcome.raised);
            EXPECT_EQ(outcome.identifier, "feedersweep:outOfMemory") << outcome.message;
            EXPECT_FALSE(outcome.storedOnError);
            EXPECT_EQ(outcome.leftToHost, 0u);
            EXPECT_EQ(standin::liveArrayCount(), liveBefore);
        }
    }
}

// The inputs are read in place, real ones too (their imaginary parts read
// as zeros without a block of zeros), and results go straight into the
// outputs: what a call allocates besides the host's arrays does not grow
// with the batch.
TEST(GatewayMemory, ACallAllocatesNothingInProportionToItsCases) {
    for (const bool complex : {true, false}) {
        for (const int cases : {200, 4000}) {
            SCOPED_TRACE(std::string(complex ? "complex" : "real") + " inputs, " + std::to_string(cases) + " cases");
            Batch day = sampleDay(3);
            extendBatch(day, cases, [](int k) { return 0.4 + 0.6 * (k % 24) / 24.0; });
            HostInputs inputs = hostInputs(day, cases, complex);
            inputs.owned.push_back(hostScalar(3));
            armedFailure = std::numeric_limits<long>::max();
            bytesWhileArmed = 0;
            const standin::CallOutcome outcome = standin::callEntry(armedEntry, 5, inputs.pointers());
            ASSERT_FALSE(outcome.raised) << outcome.message;
            // The host's own bookkeeping of five arrays and three threads' slots.
            EXPECT_LT(bytesWhileArmed, std::size_t{16} << 10);
        }
    }
    armedFailure = -1;
}

}  // namespace
}  // namespace gateway_test
