#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace soak {

// The headless monitor as a child process: its log lines from stdout as they come, its stderr,
// line commands to its stdin, and its exit status.
class MonitorProcess {
public:
    MonitorProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    void send(const std::string& line);

    std::vector<std::string> lines() const;
    std::size_t lineCount() const;
    std::string errors() const;

    // Waits until `done` holds for the lines so far; false on time-out or when stdout ended first.
    bool waitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                      std::chrono::milliseconds timeout) const;

    // The exit status (128 + signal for a signal) once the process has ended and its output has
    // been read; nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // SIGKILL and reap, for a process that does not end by itself.
    void kill();

private:
    void readOutput(int out, int err);

    pid_t pid_ = -1;
    int input_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string partial_;
    std::string errors_;
    bool outputEnded_ = false;
    std::optional<int> status_;
};

}  // namespace soak
