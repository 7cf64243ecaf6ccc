#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrava_cli::testing {

// kestrava-cli as a child process with its three standard streams in pipes. `environment`
// holds NAME=VALUE settings that the child gets besides (or instead of) this process's own.
class CliProcess {
public:
    explicit CliProcess(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment = {}) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> args = {KESTRAVA_CLI_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> settings = environment;
        for (char** e = environ; *e; ++e) {
            const std::string own = *e;
            const std::string name = own.substr(0, own.find('=') + 1);
            bool replaced = false;
            for (const std::string& s : environment) {
                replaced = replaced || s.compare(0, name.size(), name) == 0;
            }
            if (!replaced) {
                settings.push_back(own);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : settings) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input = in[1];
        output = out[0];
        errors = err[0];
    }

    ~CliProcess() {
        if (pid > 0 && !status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : {input, output, errors}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    bool started() const { return pid > 0; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(input, text.data(), text.size());
    }
    void closeInput() {
        ::close(input);
        input = -1;
    }
    void signal(int sig) { ::kill(pid, sig); }
    // The read end of the child's stdout, for a test that plays a reader that stops reading.
    int stdoutPipe() const { return output; }

    // Reads stdout until `done` holds for the lines read so far; false on time-out or end.
    bool waitForOutput(const std::function<bool(const std::vector<std::string>&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(lines)) {
            if (!readSome(deadline)) {
                return done(lines);
            }
        }
        return true;
    }
    bool waitForLine(const std::string& part,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return waitForOutput(
            [&](const std::vector<std::string>& all) {
                for (const std::string& l : all) {
                    if (l.find(part) != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            timeout);
    }

    // The exit status, after reading the rest of stdout and stderr; nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readSome(deadline)) {
        }
        while (!status) {
            int raw = 0;
            const pid_t done = ::waitpid(pid, &raw, WNOHANG);
            if (done == pid) {
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            } else if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            } else {
                ::usleep(10000);
            }
        }
        return status;
    }

    std::vector<std::string> lines;  // stdout so far, one entry per line
    std::string errorText;           // stderr so far

private:
    // Reads whatever arrives before the deadline; false once both streams have ended or the
    // deadline passed.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        pollfd fds[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
        if (output < 0 && errors < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            int& fd = i == 0 ? output : errors;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fd);
                fd = -1;
                continue;
            }
            if (i == 1) {
                errorText.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            partial.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                lines.push_back(partial.substr(0, end));
                partial.erase(0, end + 1);
            }
        }
        return true;
    }

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    std::string partial;
    std::optional<int> status;
};

}  // namespace kestrava_cli::testing
