#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace kestrava_cli {

// The headless monitor's sleep between two turns of its loop: until the input has something, a
// wake-up comes (from an engine thread or a stop request), or the time is up. The platform's
// own file (LoopWaitPosix.cpp: poll on the input and a pipe; LoopWaitWindows.cpp: a reader
// thread and an event) is picked by CMake.
class LoopWait {
public:
    struct Ready {
        bool woken = false;
        bool input = false;
    };

    // `input`: the descriptor of the operator's commands (0 for stdin).
    explicit LoopWait(int input);
    LoopWait(const LoopWait&) = delete;
    LoopWait& operator=(const LoopWait&) = delete;
    ~LoopWait();

    // Empty when the wait is set up; otherwise what failed, in words for the user.
    const std::string& failure() const { return failed; }

    // Any thread, and a stop handler (on POSIX a signal handler: async-signal-safe). Wake-ups
    // that come before the next wait() are one.
    void wake();

    // Sleeps up to timeoutMs (-1: until something comes); the input is looked at only with
    // watchInput. Nothing ready: the time is up or the sleep was interrupted. None on a failure,
    // which failure() then says.
    std::optional<Ready> wait(int timeoutMs, bool watchInput);

    // What the input holds now, after wait() said it is ready: bytes read (> 0), 0 at its end,
    // -1 when there was nothing after all (to be waited for again); an error ends it like 0.
    long read(char* buffer, std::size_t size);

private:
    struct Platform;
    std::string failed;
    std::unique_ptr<Platform> platform;
};

}  // namespace kestrava_cli
