// GoogleTest's hook for platform replacements, taken only by the MinGW build.
// The win32 thread model has no std::mutex, on which GoogleTest builds its
// Notification; this one waits on an atomic flag instead. Only GoogleTest's
// own thread helpers wait on it, and none of our tests starts a thread.
#pragma once

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { notified_.store(true, std::memory_order_release); }
    void WaitForNotification() {
        while (!notified_.load(std::memory_order_acquire)) {
        }
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
