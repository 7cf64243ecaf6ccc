/*
 * Starts a child program with fork and execv, then collects its two output streams through one
 * poll loop until both close or the deadline passes. The child is then reaped and its wait status
 * becomes a single number. If the pipes cannot be made, nothing is started and the status stays
 * -1.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace command_line::testing {

struct ProgramRun {
    int status = -1;  // the exit status, 128 + the signal, or -1 when it had to be killed
    std::string out;
    std::string err;
};

// Runs a program to its end with no input and its output and errors in pipes: how a user sees
// its command line at work. One that is still running after `timeout` is killed.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ProgramRun run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        return run;
    }
    // argv holds pointers into these strings, so the vector must be complete before the pointers
    // are taken.
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // dup2 clears close-on-exec on its copies, so the program keeps only 0, 1 and 2 of the pipes.
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    bool killed = false;
    // Both pipes are drained together, as a child blocked on a full one would never finish the
    // other. End of file comes only because the parent closed its write ends above.
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    texts[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    // poll skips a negative descriptor, so the other pipe is still watched.
                    fds[i].fd = -1;
                }
            }
        }
    }
    for (const pollfd& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (!killed) {
        // For example, a program ended by SIGSEGV (11) gives 139.
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return run;
}

}  // namespace command_line::testing
