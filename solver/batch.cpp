#include "batch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "workers.h"

namespace {

// Results go into memory the host has just created, usually fresh pages
// that fault on their first write; a fault of a 4 KiB page costs more than
// solving the cases whose results it holds. Where the system gives
// transparent huge pages on request, the whole 2 MiB pages inside a large
// result are asked for as such: one fault per 2 MiB instead of 512. Only a
// hint about how the memory is backed: it changes no contents, and memory
// already in use simply stays as it is.
//
// A call on one thread also makes the pages before solving
// (docs/performance.md has the figures). The 2 MiB regions a result only
// partly covers usually hold a page the host has written already (its
// allocator's header), so no huge page can fault in there: MADV_COLLAPSE
// (Linux 6.1) makes each such region the result covers a quarter of at
// least into one (a huge page costs about what a quarter of it costs in
// 4 KiB pages). Then MADV_POPULATE_WRITE (Linux 5.14) maps the pages
// outside the whole huge pages in one system call instead of a fault per
// page. Both keep every byte's contents, the neighbours' in those regions
// too; a kernel without them refuses them (EINVAL), and the pages fault as
// they are written. On many threads neither paid: a collapse holds up every
// thread writing into the results, and each thread populating its share
// was slower than its first writes faulting in parallel with the others'.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;  // bytes, the x86-64 and AArch64 huge page
constexpr std::uintptr_t smallPage = 4096;                    // bytes, the smallest page of either
constexpr std::uintptr_t smallPagesWorthMaking = 16;          // pages: a block of 64 KiB
// The advice values are the same on every Linux architecture; older headers
// lack them.
#if defined(MADV_COLLAPSE)
constexpr int collapse = MADV_COLLAPSE;
#else
constexpr int collapse = 25;
#endif
#if defined(MADV_POPULATE_WRITE)
constexpr int populateWrite = MADV_POPULATE_WRITE;
#else
constexpr int populateWrite = 23;
#endif

void advise(std::uintptr_t first, std::uintptr_t last, int advice) {
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

void prepare(double* block, std::size_t count, bool makePages) {
    if (!block || count == 0) return;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t end = begin + count * sizeof(double);
    const std::uintptr_t first = (begin + hugePage - 1) / hugePage * hugePage, last = end / hugePage * hugePage;
    advise(first, last, MADV_HUGEPAGE);
    // A small result usually lies in pages the host's heap has in use, and
    // a result whose last page is mapped already lies in memory the host
    // has used before: there populating only walks the pages that are
    // there, at a good part of the cost of faulting them.
    if (!makePages || end - begin < smallPagesWorthMaking * smallPage) return;
    unsigned char lastPageMapped = 0;
    if (mincore(reinterpret_cast<void*>((end - 1) / smallPage * smallPage), smallPage, &lastPageMapped) == 0 &&
        (lastPageMapped & 1))
        return;
    const std::uintptr_t headRegion = begin / hugePage * hugePage, tailRegion = end / hugePage * hugePage;
    const bool oneRegion = headRegion == tailRegion;
    if (begin != headRegion && (oneRegion ? end : headRegion + hugePage) - begin >= hugePage / 4)
        advise(headRegion, headRegion + hugePage, collapse);
    if (end != tailRegion && !oneRegion && end - tailRegion >= hugePage / 4)
        advise(tailRegion, tailRegion + hugePage, collapse);
    // The inside's huge pages fault one at a time just before their first
    // writes, while the zeros are still in the caches; populated ahead of
    // the solve a large result would go out to memory as zeros and come
    // back for the writes.
    const std::uintptr_t pagesFrom = begin / smallPage * smallPage;
    const std::uintptr_t pagesTo = (end + smallPage - 1) / smallPage * smallPage;
    if (last > first) {
        advise(pagesFrom, first, populateWrite);
        advise(last, pagesTo, populateWrite);
    } else {
        advise(pagesFrom, pagesTo, populateWrite);
    }
}
#else
void prepare(double*, std::size_t, bool) {}
#endif

// Interleaved parts (stride 2) lie in one block that holds both.
void prepare(const Parts& parts, std::size_t count, bool makePages) {
    prepare(parts.real, count * parts.stride, makePages);
    if (parts.stride == 1) prepare(parts.imag, count, makePages);
}

}  // namespace

void prepareOutput(const Parts& parts, std::size_t elements, bool makePages) { prepare(parts, elements, makePages); }

namespace {

void prepareResults(const BatchIO& io, std::size_t columns, bool makePages) {
    for (const ResultField& field : resultFields) prepare(io.*field.parts, field.rows * columns, makePages);
}

struct SharedSolve {
    const BatchIO* io;
    SharedColumns* columns;
    KernelPath path;
};

void solveShare(void* context, std::size_t) {
    const SharedSolve& solve = *static_cast<const SharedSolve*>(context);
    solveColumns(*solve.io, solve.columns->source(), solve.path);
}

}  // namespace

void solveShared(const BatchIO& io, std::size_t columns, std::size_t threads) {
    SharedColumns shared(columns, threads);
    SharedSolve solve{&io, &shared, lanesFor(columns)};
    // Each thread's share in cases, as if every case were of the cheapest
    // kind: what the pool weighs a move of a thread against (at least 1,
    // since 0 would say the share is not known).
    runTasks(threads, solveShare, &solve, std::max<std::size_t>(1, columns / std::max<std::size_t>(1, threads)));
}

std::int32_t truncateCount(double value) {
    constexpr auto unusable = std::numeric_limits<std::int32_t>::min();
    if (!std::isfinite(value)) return unusable;
    const double whole = std::trunc(value);
    if (whole < std::numeric_limits<std::int32_t>::min() || whole > std::numeric_limits<std::int32_t>::max())
        return unusable;
    return static_cast<std::int32_t>(whole);
}

void solveBatch(const BatchIO& io, std::int32_t columnCount, std::size_t threads) {
    if (columnCount < 0) throw std::length_error("solveBatch: negative case count");
    const std::size_t columns = static_cast<std::size_t>(columnCount);
    const std::size_t threadCount = threadsFor(threads, columnCount);
    prepareResults(io, columns, threadCount == 1);
    solveShared(io, columns, threadCount);
}
