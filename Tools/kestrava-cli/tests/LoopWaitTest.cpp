/*
 * Runs a real LoopWait over a pipe and checks what ends its wait: a wake-up, waiting input, the
 * end of the input or the time-out. Each test creates the pipe before the loop, so the loop is
 * destroyed while its read descriptor is still open. Text goes in at the write end and comes back
 * through wait followed by read.
 */
#include "LoopWait.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// The loop's wait on this platform's own file: on Windows it runs under Wine.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;

// The operator's input as a pipe this test writes into.
struct InputPipe {
    InputPipe() {
#ifdef _WIN32
        EXPECT_EQ(::_pipe(fds, 4096, _O_BINARY), 0);
#else
        EXPECT_EQ(::pipe(fds), 0);
#endif
    }
    ~InputPipe() {
        closeWriter();
        ::close(fds[0]);
    }
    void write(const std::string& text) {
        ASSERT_EQ(::write(fds[1], text.data(), static_cast<unsigned>(text.size())),
                  static_cast<int>(text.size()));
    }
    void closeWriter() {
        // A test may close the writer early to end the input; the -1 keeps the destructor from
        // closing that descriptor again.
        if (fds[1] >= 0) {
            ::close(fds[1]);
            fds[1] = -1;
        }
    }
    int fds[2] = {-1, -1};
};

// Gathers input until the expected count is reached, since a pipe may deliver it in pieces. A
// time-out, a wake-up without input or the end of the input stops it early, so the caller's
// comparison fails instead of hanging. A negative read adds nothing and waits again.
std::string readAll(LoopWait& loop, std::size_t expected) {
    std::string got;
    char buffer[64];
    while (got.size() < expected) {
        const std::optional<LoopWait::Ready> ready = loop.wait(5000, true);
        if (!ready || !ready->input) {
            break;
        }
        const long n = loop.read(buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return got;
}

TEST(LoopWaitTest, AWakeUpBeforeTheWaitEndsItAndIsTakenOnce) {
    InputPipe input;
    LoopWait loop(input.fds[0]);
    ASSERT_EQ(loop.failure(), "");
    loop.wake();
    loop.wake();
    const std::optional<LoopWait::Ready> first = loop.wait(-1, true);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->woken);
    EXPECT_FALSE(first->input);
    // Both wake-ups were one: the next wait times out with nothing.
    const std::optional<LoopWait::Ready> second = loop.wait(50, true);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->woken);
    EXPECT_FALSE(second->input);
}

TEST(LoopWaitTest, AWakeUpFromAnotherThreadEndsAWaitWithoutTimeOut) {
    InputPipe input;
    LoopWait loop(input.fds[0]);
    std::thread waker([&loop] {
        // The pause lets the main thread reach its wait first; a wake-up that still came earlier
        // would be kept, as the test above shows.
        std::this_thread::sleep_for(50ms);
        loop.wake();
    });
    const std::optional<LoopWait::Ready> ready = loop.wait(-1, true);
    // Joined before the assertions: a failed ASSERT returns at once, and destroying a joinable
    // thread ends the process.
    waker.join();
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->woken);
}

TEST(LoopWaitTest, TheInputIsReadInOrderAndItsEndIsSaid) {
    InputPipe input;
    LoopWait loop(input.fds[0]);
    input.write("status\n");
    input.write("suspend\n");
    EXPECT_EQ(readAll(loop, 15), "status\nsuspend\n");
    input.closeWriter();
    const std::optional<LoopWait::Ready> ready = loop.wait(5000, true);
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->input);
    char buffer[8];
    EXPECT_EQ(loop.read(buffer, sizeof buffer), 0);
}

TEST(LoopWaitTest, InputIsNotLookedAtWhenNotWatched) {
    InputPipe input;
    LoopWait loop(input.fds[0]);
    input.write("stop\n");
    // The pipe already holds five bytes, so a false input here comes from the flag and not from an
    // empty pipe.
    const std::optional<LoopWait::Ready> ready = loop.wait(50, false);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(ready->input);
    EXPECT_FALSE(ready->woken);
    // Still there for the next watched wait.
    EXPECT_EQ(readAll(loop, 5), "stop\n");
}

}  // namespace
}  // namespace kestrava_cli::testing
