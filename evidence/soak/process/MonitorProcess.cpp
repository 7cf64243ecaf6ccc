/*
 * Runs a program as a child with pipes on its stdin, stdout and stderr, and collects what it
 * prints while the caller goes on. The constructor forks and starts one reader thread, which
 * splits stdout into lines, gathers stderr as plain text and wakes the waiters after each change.
 * The collected output and the end-of-output flag are shared under one mutex, while the pid, the
 * stdin descriptor and the exit status are used without it, so starting, sending, waiting and
 * killing belong to one controlling thread. An exit status is handed out only after both output
 * pipes have ended or the child has been killed.
 */
#include "MonitorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace soak {

// On a failed pipe or fork it closes what it had opened and leaves pid_ not above 0, so started()
// is false. A program that cannot be executed still counts as started and shows up as exit status
// 127.
MonitorProcess::MonitorProcess(const std::string& program,
                               const std::vector<std::string>& arguments) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe ends out of executed programs; the copies dup2 makes on 0, 1
    // and 2 lose the flag and survive. A stray copy of a write end in another child would hold
    // back the end of file the reader waits for.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            ::close(fd);
        }
        return;
    }
    // The argument array is built before the fork, so that the child has nothing to allocate
    // before execv. argv points into the strings of args, which must therefore not change any
    // more.
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid_ < 0) {
        for (int fd : {in[1], out[0], err[0]}) {
            ::close(fd);
        }
        return;
    }
    input_ = in[1];
    // Started in the constructor's body, when the mutex and condition variable declared after
    // reader_ already exist. From here the thread owns both read ends and closes them itself.
    reader_ = std::thread(&MonitorProcess::readOutput, this, out[0], err[0]);
}

// The kill has to come before the join: the reader returns only when both pipes end, which a
// running child would put off for as long as it lives.
MonitorProcess::~MonitorProcess() {
    if (pid_ > 0 && !status_) {
        kill();
    }
    if (input_ >= 0) {
        ::close(input_);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

// Adds the newline itself, so the line comes without one. Does nothing when the start failed.
void MonitorProcess::send(const std::string& line) {
    if (input_ < 0) {
        return;
    }
    const std::string text = line + "\n";
    // A monitor that has already gone shows in its exit status, not here (SIGPIPE is ignored by
    // the programs that use this class).
    [[maybe_unused]] const ssize_t n = ::write(input_, text.data(), text.size());
}

void MonitorProcess::readOutput(int out, int err) {
    int fds[2] = {out, err};
    char buffer[8192];
    while (fds[0] >= 0 || fds[1] >= 0) {
        // poll skips a negative descriptor and reports no events for it, so a stream that has
        // ended drops out while the other is still read.
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || p[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            // End of file and a read error both close the stream. A last stdout line without a
            // newline is still kept as a line.
            if (n <= 0) {
                ::close(fds[i]);
                fds[i] = -1;
                if (i == 0 && !partial_.empty()) {
                    lines_.push_back(std::move(partial_));
                    partial_.clear();
                }
            } else if (i == 1) {
                errors_.append(buffer, static_cast<std::size_t>(n));
            } else {
                partial_.append(buffer, static_cast<std::size_t>(n));
                std::size_t start = 0;
                // A read can end in the middle of a line: with "ab" held over and "c\nde" read,
                // "abc" is stored and "de" waits for the next read.
                for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos;
                     start = end + 1) {
                    lines_.push_back(partial_.substr(start, end - start));
                }
                partial_.erase(0, start);
            }
            changed_.notify_all();
        }
    }
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Set only after the last line is stored, so whoever sees the flag also sees the whole output.
    std::lock_guard<std::mutex> lock(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

std::vector<std::string> MonitorProcess::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::size_t MonitorProcess::lineCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

std::string MonitorProcess::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

// The predicate runs with the mutex held, so it must not call lines(), lineCount() or errors(),
// which would lock it again. It should also be quick, as the reader is blocked meanwhile.
bool MonitorProcess::waitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return outputEnded_ || done(lines_); });
    // Asked once more because the wait also ends with the output; a last line that meets the
    // condition still counts as success.
    return done(lines_);
}

std::optional<int> MonitorProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    // The child can be reaped only once, so later calls answer from the stored status.
    if (status_) {
        return status_;
    }
    // One deadline covers both stages, the end of the output and the reaping.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return outputEnded_; })) {
            return std::nullopt;
        }
    }
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        // The output has ended, so the process is exiting; this wait is for the kernel only.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Blocks until the child is reaped, going on after an interrupted waitpid. Storing the status
// keeps wait() and the destructor from using the pid again, which the system may by then have
// given to another process.
void MonitorProcess::kill() {
    if (pid_ <= 0 || status_) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = 128 + SIGKILL;
}

}  // namespace soak
