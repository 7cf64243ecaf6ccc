/*
 * Sleeps in poll() on a pipe and, if wanted, the input; wake() ends the sleep by writing a byte to
 * the pipe, and wait() empties it again.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LoopWait.h"

namespace kestrava_cli {

// A pipe, non-blocking at both ends: a write is safe in a signal handler, and a full pipe
// already holds a wake-up, so nothing is lost by dropping one.
struct LoopWait::Platform {
    int input = 0;
    int fds[2] = {-1, -1};
};

LoopWait::LoopWait(int input) : platform(std::make_unique<Platform>()) {
    platform->input = input;
    if (::pipe2(platform->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The destructor closes only descriptors of 0 and up, so -1 marks both ends as not open.
        platform->fds[0] = platform->fds[1] = -1;
        failed = std::string("cannot create a pipe: ") + std::strerror(errno);
    }
}

LoopWait::~LoopWait() {
    for (int fd : platform->fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void LoopWait::wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(platform->fds[1], &byte, 1);
}

std::optional<LoopWait::Ready> LoopWait::wait(int timeoutMs, bool watchInput) {
    pollfd fds[2] = {{platform->fds[0], POLLIN, 0}, {platform->input, POLLIN, 0}};
    // With a count of 1, poll() does not see the input entry, so waiting input cannot end the
    // sleep.
    if (::poll(fds, watchInput ? 2 : 1, timeoutMs) < 0) {
        if (errno == EINTR) {
            return Ready{};
        }
        failed = std::string("poll: ") + std::strerror(errno);
        return std::nullopt;
    }
    Ready ready;
    // Any event bit counts, not just POLLIN: a hang-up on the input must also be reported, for
    // read() to find its end.
    if (fds[0].revents != 0) {
        char drain[64];
        // Reads until the non-blocking pipe is empty, so several wake-ups end one sleep and not
        // the next.
        while (::read(platform->fds[0], drain, sizeof drain) > 0) {
        }
        ready.woken = true;
    }
    ready.input = watchInput && fds[1].revents != 0;
    return ready;
}

long LoopWait::read(char* buffer, std::size_t size) {
    const ssize_t n = ::read(platform->input, buffer, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
        return -1;
    }
    return n < 0 ? 0 : static_cast<long>(n);
}

}  // namespace kestrava_cli
