// The pool of worker threads: kept and reused between calls, ended by
// endWorkers, a thread that cannot be started leaving its index to the
// calling thread. Built with its own copy of solver/workers.cpp, whose start
// of a worker the tests can refuse, over this system's part of the layer.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

#include <pthread.h>
#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>

#include <fstream>
#include <set>
#include <vector>
#endif
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "worker_threads.h"
#include "workers.h"
#include "workers_system.h"

bool (*refuseWorkerStart)(std::size_t index) = nullptr;

namespace {

constexpr std::size_t most = 8;

// Where each index ran, and how often.
struct Record {
    pthread_t ranOn[most];
    int runs[most];  // each index's own, read after runTasks returns
    std::size_t throwing[2] = {most, most};  // indexes whose task throws, and with what
};

void recordTask(void* opaque, std::size_t index) {
    Record& record = *static_cast<Record*>(opaque);
    record.ranOn[index] = pthread_self();
    ++record.runs[index];
    if (index == record.throwing[0]) throw std::runtime_error("task " + std::to_string(index));
    if (index == record.throwing[1]) throw std::runtime_error("task " + std::to_string(index));
}

struct Outcome {
    Record record{};
    std::string failure;
};

Outcome run(std::size_t count, std::size_t throwing0 = most, std::size_t throwing1 = most) {
    Outcome result;
    result.record.throwing[0] = throwing0;
    result.record.throwing[1] = throwing1;
    try {
        runTasks(count, recordTask, &result.record);
    } catch (const std::runtime_error& e) {
        result.failure = e.what();
    }
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(result.record.runs[i], 1) << "index " << i;
    return result;
}

class WorkersPool : public ::testing::Test {
protected:
    void SetUp() override { endWorkers(); }
    void TearDown() override {
        refuseWorkerStart = nullptr;
        endWorkers();
    }
};

TEST_F(WorkersPool, ThePoolIsKeptBetweenCallsAndEndedByEndWorkers) {
    const pthread_t caller = pthread_self();
    const Outcome first = run(4);
    EXPECT_TRUE(pthread_equal(first.record.ranOn[0], caller));
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_FALSE(pthread_equal(first.record.ranOn[i], caller)) << i;
        for (std::size_t j = 1; j < i; ++j) EXPECT_FALSE(pthread_equal(first.record.ranOn[i], first.record.ranOn[j]));
    }
    // Index i runs on the same worker in every call; a smaller call uses
    // some of them, a larger one adds workers.
    const Outcome again = run(4), fewer = run(2), more = run(6);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(pthread_equal(again.record.ranOn[i], first.record.ranOn[i])) << i;
    EXPECT_TRUE(pthread_equal(fewer.record.ranOn[1], first.record.ranOn[1]));
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(pthread_equal(more.record.ranOn[i], first.record.ranOn[i])) << i;
#if defined(__linux__)
    EXPECT_EQ(workerThreads(), 5u);
#endif
    endWorkers();
#if defined(__linux__)
    EXPECT_EQ(workerThreads(0), 0u);
#endif
    endWorkers();  // nothing left to end
    const Outcome after = run(3);
    EXPECT_FALSE(pthread_equal(after.record.ranOn[1], caller));
#if defined(__linux__)
    EXPECT_EQ(workerThreads(), 2u);
#endif
}

TEST_F(WorkersPool, NoTaskOrOneStartsNoThread) {
    runTasks(0, [](void*, std::size_t) { FAIL() << "a call of no task ran one"; }, nullptr);
    run(1);
#if defined(__linux__)
    EXPECT_EQ(workerThreads(), 0u);
#endif
}

// The lowest-numbered failure, whichever thread it came from, and none left
// over for the next call: with every worker started, and with 5 to 7 left
// to the calling thread.
TEST_F(WorkersPool, FailuresComeBackLowestFirstAndOnlyOnce) {
    const struct {
        std::size_t throwing0, throwing1;
        const char* expected;
    } cases[] = {{0, 3, "task 0"}, {6, 3, "task 3"}, {7, 6, "task 6"}, {2, 1, "task 1"}, {most, most, ""}};
    for (const bool refusing : {false, true}) {
        if (refusing) refuseWorkerStart = [](std::size_t index) { return index == 5; };
        for (const auto& item : cases) {
            SCOPED_TRACE(std::to_string(item.throwing0) + " and " + std::to_string(item.throwing1) +
                         (refusing ? ", 5 refused" : ""));
            EXPECT_EQ(run(8, item.throwing0, item.throwing1).failure, item.expected);
        }
        endWorkers();
    }
}

// The failure comes back as what was thrown, once every task has ended.
TEST_F(WorkersPool, AFailureComesBackAsThrownAfterEveryTaskHasEnded) {
    struct Context {
        int runs[most];
        std::size_t failing;
    };
    for (const std::size_t failing : {std::size_t{0}, std::size_t{5}, std::size_t{99}}) {
        SCOPED_TRACE("failing task " + std::to_string(failing));
        Context context{{}, failing};
        const Task task = [](void* opaque, std::size_t index) {
            Context& c = *static_cast<Context*>(opaque);
            ++c.runs[index];
            if (index == c.failing) throw std::bad_alloc();
            if (index == 6) throw std::runtime_error("later task");
        };
        if (failing < 6) {
            EXPECT_THROW(runTasks(most, task, &context), std::bad_alloc);
        } else {
            EXPECT_THROW(runTasks(most, task, &context), std::runtime_error);
        }
        for (const int runs : context.runs) EXPECT_EQ(runs, 1);
    }
}

// A worker that cannot be started leaves its index, and those after it, to
// the calling thread, after index 0; a later call tries to start it again.
TEST_F(WorkersPool, AWorkerThatCannotStartLeavesItsIndexToTheCaller) {
    const pthread_t caller = pthread_self();
    for (const std::size_t refused : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("refused " + std::to_string(refused));
        static std::size_t refusing;
        refusing = refused;
        refuseWorkerStart = [](std::size_t index) { return index == refusing; };
        const Outcome partial = run(6);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(pthread_equal(partial.record.ranOn[i], caller) != 0, i == 0 || i >= refused) << i;
        refuseWorkerStart = nullptr;
        const Outcome whole = run(6);
        for (std::size_t i = 1; i < 6; ++i) EXPECT_FALSE(pthread_equal(whole.record.ranOn[i], caller)) << i;
        endWorkers();
    }
}

// A call from inside a task finds the pool in use and runs on its own
// thread instead of waiting for it.
TEST_F(WorkersPool, ACallFromInsideATaskRunsOnItsThread) {
    struct Nested {
        pthread_t outer;
        Record inner{};
    } nested;
    runTasks(
        2,
        [](void* opaque, std::size_t index) {
            Nested& n = *static_cast<Nested*>(opaque);
            if (index != 1) return;
            n.outer = pthread_self();
            runTasks(3, recordTask, &n.inner);
        },
        &nested);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(pthread_equal(nested.inner.ranOn[i], nested.outer)) << i;
}

// Every task's arithmetic rounds as the calling thread's does, as on a
// thread it started.
double third() {
    volatile double one = 1, three = 3;
    return one / three;
}

TEST_F(WorkersPool, TasksRoundAsTheCallerDoes) {
    struct Thirds {
        double value[4];
    };
    double downward = 0;
    for (const int mode : {FE_DOWNWARD, FE_UPWARD, FE_TONEAREST}) {
        SCOPED_TRACE(mode);
        Thirds thirds{};
        ASSERT_EQ(std::fesetround(mode), 0);
        const double expected = third();
        runTasks(4, [](void* opaque, std::size_t index) { static_cast<Thirds*>(opaque)->value[index] = third(); },
                 &thirds);
        std::fesetround(FE_TONEAREST);
        for (const double value : thirds.value) EXPECT_EQ(value, expected);
        if (mode == FE_DOWNWARD) downward = expected;
        if (mode == FE_UPWARD) {
            EXPECT_NE(expected, downward);  // the modes differ where it shows
        }
    }
}

// Not under ThreadSanitizer, nor under an emulator (a cross build's tests):
// neither runs threads in a forked child of a threaded process reliably.
// Windows has no fork.
#if !defined(__SANITIZE_THREAD__) && !defined(FEEDERSWEEP_UNDER_EMULATOR) && !defined(_WIN32)
// A child of fork has none of its parent's workers: it starts its own.
TEST_F(WorkersPool, AForkedChildStartsAPoolOfItsOwn) {
    run(4);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(10);  // a child waiting for workers it does not have ends, and fails
        Record record{};
        runTasks(4, recordTask, &record);
        bool ranOnce = true;
        for (std::size_t i = 0; i < 4; ++i) ranOnce = ranOnce && record.runs[i] == 1;
        _exit(ranOnce ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

#if defined(__linux__)
cpu_set_t setOfThread(pid_t thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(thread, sizeof set, &set);
    return set;
}

// The pool's workers, by their thread ids.
std::vector<pid_t> workerIds() {
    std::vector<pid_t> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (entry->d_name[0] != '.' && std::getline(comm, name) && name == "feedersweep")
                ids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
        }
        closedir(tasks);
    }
    return ids;
}

// The calling thread's set counts in every call: on a set narrowed after
// the workers started, and far smaller than the call (eight tasks on two
// processors), every task runs once, inside the set, and each worker is
// left with the whole set, not pinned to the processor it was moved to;
// the set widened again, the workers get it back.
TEST_F(WorkersPool, TasksRunInsideTheCallersSetAndWorkersKeepItWhole) {
    cpu_set_t original = setOfThread(0);
    if (CPU_COUNT(&original) < 3) GTEST_SKIP() << "needs three processors";
    run(most);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = CPU_SETSIZE - 1, kept = 0; cpu >= 0 && kept < 2; --cpu)
        if (CPU_ISSET(cpu, &original)) CPU_SET(cpu, &two), ++kept;
    struct Processors {
        int of[most];
    };
    for (const cpu_set_t* set : {&two, &original}) {
        SCOPED_TRACE(set == &two ? "two processors" : "the whole set");
        ASSERT_EQ(sched_setaffinity(0, sizeof *set, set), 0);
        for (int call = 0; call < 3; ++call) {
            run(most);
            Processors processors{};
            runTasks(most, [](void* opaque, std::size_t index) { static_cast<Processors*>(opaque)->of[index] = sched_getcpu(); },
                     &processors);
            for (std::size_t i = 0; i < most; ++i) EXPECT_TRUE(CPU_ISSET(processors.of[i], set)) << "index " << i;
        }
        const std::vector<pid_t> workers = workerIds();
        EXPECT_EQ(workers.size(), most - 1);
        for (const pid_t worker : workers) {
            const cpu_set_t given = setOfThread(worker);
            EXPECT_TRUE(CPU_EQUAL(&given, set)) << "worker " << worker << " has " << CPU_COUNT(&given) << " processors";
        }
    }
}
#endif

#if defined(__linux__)
// Whether a round moves its workers follows from each task's share. Pinned
// (from outside the pool) to one processor, as if all had woken there, the
// workers of a round whose share is too small for a move to pay all run
// there and keep that one processor; a round of a larger share, or of a
// share not given, moves all but at most one of them, each to a processor
// no other thread of the round has, and gives each moved one the whole set.
TEST_F(WorkersPool, ARoundMovesWorkersOnlyWhereItsShareCanPayForAMove) {
    const cpu_set_t original = setOfThread(0);
    if (CPU_COUNT(&original) < static_cast<int>(most)) GTEST_SKIP() << "needs eight processors";
    int wokeOn = 0;
    while (!CPU_ISSET(wokeOn, &original)) ++wokeOn;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(wokeOn, &one);
    struct Where {
        int processor[most];
        pid_t thread[most];
    };
    const Task noteWhere = [](void* opaque, std::size_t index) {
        Where& where = *static_cast<Where*>(opaque);
        where.processor[index] = sched_getcpu();
        where.thread[index] = static_cast<pid_t>(syscall(SYS_gettid));
    };
    constexpr std::size_t worth = workerSystem::Placement::casesWorthMoving;
    const struct {
        std::size_t casesPerTask;
        bool moves;
    } rounds[] = {{1, false}, {worth - 1, false}, {worth, true}, {0, true}};
    for (const auto& round : rounds) {
        SCOPED_TRACE("cases per task " + std::to_string(round.casesPerTask));
        run(most);
        const std::vector<pid_t> workers = workerIds();
        ASSERT_EQ(workers.size(), most - 1);
        for (const pid_t worker : workers) ASSERT_EQ(sched_setaffinity(worker, sizeof one, &one), 0);
        Where where{};
        runTasks(most, noteWhere, &where, round.casesPerTask);
        const std::set<int> used(where.processor + 1, where.processor + most);  // the workers'
        std::size_t wholeSet = 0, pinned = 0;
        for (std::size_t i = 1; i < most; ++i) {
            const cpu_set_t given = setOfThread(where.thread[i]);
            wholeSet += CPU_EQUAL(&given, &original);
            pinned += CPU_EQUAL(&given, &one) && where.processor[i] == wokeOn;
        }
        if (round.moves) {
            EXPECT_EQ(used.size(), most - 1);
            EXPECT_EQ(wholeSet + pinned, most - 1);
            EXPECT_LE(pinned, 1u);
        } else {
            EXPECT_EQ(used, std::set<int>{wokeOn});
            EXPECT_EQ(pinned, most - 1);
        }
    }
}
#endif

#if defined(__linux__)
// threads = 0 means the processors this process may run on, as a batch
// system or taskset grants them, not all the machine has.
TEST(Workers, HardwareThreadsAreThoseTheProcessMayRunOn) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    if (CPU_COUNT(&original) < 2) GTEST_SKIP() << "needs two processors";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &original)) CPU_SET(cpu, &two), ++kept;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned granted = hardwareThreads();
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(granted, 2u);
    EXPECT_EQ(hardwareThreads(), static_cast<unsigned>(CPU_COUNT(&original)));
}
#endif

}  // namespace
