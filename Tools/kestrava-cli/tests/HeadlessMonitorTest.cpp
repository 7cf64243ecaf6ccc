#include "HeadlessMonitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliOptions.h"
#include "zorvel_sim/Simulator.h"

// The headless monitor in this process, for what a child process cannot show.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;

class HeadlessMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
    }
    void TearDown() override { sim.stop(); }

    zorvel_sim::Simulator sim;
};

// The pipes this process holds open.
std::set<int> openPipes() {
    std::set<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("pipe:", 0) == 0) {
            out.insert(std::stoi(entry.path().filename().string()));
        }
    }
    return out;
}

// An output stream that holds the first line written to it until it is released, then refuses
// it: the engine thread that prints the line is still running while the monitor is destroyed,
// and its failed line makes it wake the monitor's loop.
class HeldOutput {
public:
    HeldOutput() {
        cookie_io_functions_t io{};
        io.write = [](void* self, const char*, size_t) -> ssize_t {
            auto* held = static_cast<HeldOutput*>(self);
            std::unique_lock<std::mutex> lock(held->mutex);
            held->writing = true;
            held->changed.notify_all();
            held->changed.wait(lock, [held] { return held->released; });
            return -1;
        };
        file = ::fopencookie(this, "w", io);
    }
    ~HeldOutput() { std::fclose(file); }

    void waitUntilWriting() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return writing; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::FILE* file = nullptr;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool released = false;
};

TEST_F(HeadlessMonitorTest, TheWakeUpPipeOutlivesTheEngineThreads) {
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    HeldOutput out;
    ASSERT_NE(out.file, nullptr);
    CliOptions options;
    options.port = sim.portPath();
    const std::set<int> before = openPipes();
    auto monitor = std::make_unique<HeadlessMonitor>(options, input[0], out.file, stderr);
    std::vector<int> wakePipe;
    for (int fd : openPipes()) {
        if (before.count(fd) == 0) {
            wakePipe.push_back(fd);
        }
    }
    ASSERT_EQ(wakePipe.size(), 2u);

    std::thread running([&] { EXPECT_EQ(monitor->run(), HeadlessMonitor::Stopped); });
    // The polling thread is held in its first line, which it prints without the engine's mutex:
    // `quit` lets it go and returns, and the destruction must wait for it.
    out.waitUntilWriting();
    ASSERT_EQ(::write(input[1], "quit\n", 5), 5);
    running.join();

    // Whatever takes over a descriptor of the wake-up pipe closed too early: a file.
    char path[] = "/tmp/kestrava-wake-XXXXXX";
    const int file = ::mkstemp(path);
    ASSERT_GE(file, 0);
    ::unlink(path);
    std::thread late([&] {
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            closed = ::fcntl(wakePipe[1], F_GETFD) < 0;
            std::this_thread::sleep_for(1ms);
        }
        if (closed) {
            ::dup2(file, wakePipe[1]);
        }
        out.release();
    });
    monitor.reset();
    late.join();
    EXPECT_EQ(::lseek(file, 0, SEEK_END), 0) << "the engine woke a descriptor it no longer owned";
    ::close(file);
    ::close(input[0]);
    ::close(input[1]);
}

// A broker's setting that passed the options' own checks but cannot work when the session
// starts (a password file that became a folder) ends the run with one line in this program's
// English, whatever language the broker's library words it in for the window.
TEST_F(HeadlessMonitorTest, ASettingTheSessionRefusesIsOneEnglishLine) {
    char folder[] = "/tmp/kestrava-start-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string passwordFolder = std::string(folder) + "/password";
    std::filesystem::create_directory(passwordFolder);
    CliOptions options;
    options.port = sim.portPath();
    options.journalPath = std::string(folder) + "/journal.db";
    options.mqtt.url = "mqtt://127.0.0.1";
    options.mqtt.user = "north";
    options.mqtt.passwordFile = passwordFolder;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = ::open_memstream(&text, &size);
    ASSERT_NE(err, nullptr);
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    int status = -1;
    {
        HeadlessMonitor monitor(options, input[0], stdout, err);
        status = monitor.run();
    }
    std::fclose(err);
    ::close(input[0]);
    ::close(input[1]);
    const std::string written(text, size);
    std::free(text);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, HeadlessMonitor::Failure);
    EXPECT_EQ(written, "kestrava-cli: the MQTT password file is a folder, not a file: " +
                           passwordFolder + "\n");
}

}  // namespace
}  // namespace kestrava_cli::testing
