#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "ServiceNotifier.h"
#include "journal/TestSupport.h"
#include "zorvel_sim/Simulator.h"

// kestrava-cli under a stand-in for the service manager: a datagram socket named by
// NOTIFY_SOCKET, as systemd gives a Type=notify service.
namespace kestrava_cli::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using journal::testing::TempDir;

class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() { ::close(fd); }

    // Every message that arrives before the deadline, or until `enough` holds for them.
    std::vector<std::string> receive(Clock::duration within,
                                     const std::function<bool(const std::string&)>& enough = {}) {
        std::vector<std::string> got;
        const Clock::time_point deadline = Clock::now() + within;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p = {fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return got;
            }
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                got.emplace_back(buffer, static_cast<std::size_t>(n));
                all.push_back(got.back());
                if (enough && enough(got.back())) {
                    return got;
                }
            }
        }
    }
    bool waitFor(const std::string& part) {
        const auto got =
            receive(20s, [&](const std::string& m) { return m.find(part) != std::string::npos; });
        return !got.empty() && got.back().find(part) != std::string::npos;
    }
    // Waits for `count` more pings.
    bool waitForPings(int count) {
        int seen = 0;
        receive(20s, [&](const std::string& m) { return m == "WATCHDOG=1" && ++seen == count; });
        return seen == count;
    }

    int fd = -1;
    bool bound = false;
    std::vector<std::string> all;
};

int pingsIn(const std::vector<std::string>& messages) {
    int n = 0;
    for (const std::string& m : messages) {
        n += m == "WATCHDOG=1";
    }
    return n;
}

class CliServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        const auto reply = sim.execute("add 3");
        ASSERT_TRUE(reply.ok) << reply.text;
        ASSERT_TRUE(notify.bound) << std::strerror(errno);
    }
    void TearDown() override { sim.stop(); }

    std::vector<std::string> environment() const {
        // The watchdog's interval is checked at a quarter of it: 250 ms here.
        return {"NOTIFY_SOCKET=" + socketPath, "WATCHDOG_USEC=1000000"};
    }

    zorvel_sim::Simulator sim;
    TempDir dir;
    std::string socketPath = dir.file("notify");
    NotifySocket notify{socketPath};
};

TEST_F(CliServiceTest, ReadyOncePollingThenPingsAlsoWhileSuspendedAndStoppingOnQuit) {
    CliProcess cli({"--port", sim.portPath(), "--no-journal"}, environment());
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(notify.waitFor("READY=1"));
    EXPECT_EQ(notify.all.back(),
              "READY=1\nSTATUS=polling on " + sim.portPath() + " (standard protocol)");
    // Ready means polling has begun: the first pings follow from its progress.
    EXPECT_EQ(pingsIn(notify.all), 0);
    ASSERT_TRUE(notify.waitForPings(3));

    // The operator's hold is no hang: the service manager must not restart the monitor.
    cli.send("suspend");
    ASSERT_TRUE(notify.waitFor("STATUS=polling suspended by the operator on"));
    ASSERT_TRUE(notify.waitForPings(3));
    cli.send("resume");
    ASSERT_TRUE(notify.waitFor("STATUS=polling on"));
    ASSERT_TRUE(notify.waitForPings(2));

    cli.send("quit");
    ASSERT_TRUE(notify.waitFor("STOPPING=1"));
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;
}

// Trimming a large journal at the start takes longer than the unit's start time-out: the
// monitor asks for more time before it opens the journal, and is ready only after.
TEST_F(CliServiceTest, TheStartTimeOutIsExtendedWhileTheJournalOpens) {
    CliProcess cli({"--port", sim.portPath(), "--journal", dir.file("journal.sqlite")},
                   environment());
    ASSERT_TRUE(cli.started());
    ASSERT_TRUE(notify.waitFor("READY=1"));
    ASSERT_GE(notify.all.size(), 2u);
    const std::string& before = notify.all[notify.all.size() - 2];
    EXPECT_EQ(before, "EXTEND_TIMEOUT_USEC=600000000\nSTATUS=opening the journal " +
                          dir.file("journal.sqlite"));
    cli.send("quit");
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;
}

TEST_F(CliServiceTest, APollThatHangsStopsThePings) {
    // Every poll writes lines; a log reader that stops reading fills the pipe, and the next
    // write blocks the polling thread in the middle of its poll.
    CliProcess cli(
        {"--port", sim.portPath(), "--no-journal", "--print-answers", "--print-commands"},
        environment());
    ASSERT_TRUE(cli.started());
    ASSERT_GE(::fcntl(cli.stdoutPipe(), F_SETPIPE_SZ, 4096), 4096);
    ASSERT_TRUE(notify.waitFor("READY=1"));
    ASSERT_TRUE(notify.waitForPings(2));

    const Clock::time_point deadline = Clock::now() + 60s;
    int queued = 0;
    while ((::ioctl(cli.stdoutPipe(), FIONREAD, &queued), queued < 3500) &&
           Clock::now() < deadline) {
        notify.receive(50ms);
    }
    ASSERT_GE(queued, 3500);
    // Let the last polls that still found room fill the rest, and their pings arrive.
    notify.receive(2s);
    EXPECT_EQ(pingsIn(notify.receive(2s)), 0) << "no ping while the poll hangs";

    // Reading the log lets the poll finish, and the pings come back.
    ASSERT_TRUE(cli.waitForLine("адрес 3"));
    EXPECT_TRUE(notify.waitForPings(2));
    cli.send("quit");
    // Reading on, so that the monitor's last lines find room.
    EXPECT_EQ(cli.wait(), 0) << cli.errorText;
}

TEST(ServiceNotifierTest, PingsOnlyWhenPollingMovedOrIsHeld) {
    ServiceNotifier notifier(std::chrono::seconds(30));
    EXPECT_EQ(notifier.checkInterval(), std::chrono::milliseconds(1000));
    EXPECT_EQ(ServiceNotifier(std::chrono::seconds(2)).checkInterval(), 500ms);
    EXPECT_FALSE(ServiceNotifier(std::chrono::microseconds(0)).watchdogEnabled());
    struct Step {
        std::uint64_t progress;
        bool held;
        bool ping;
    };
    const Step steps[] = {
        {0, false, false},                     // nothing polled yet
        {4, false, true},  {4, false, false},  // a hang
        {5, false, true},  {5, true, true},    // suspended: still fed
        {5, true, true},   {5, false, false}, {9, false, true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(notifier.feed(steps[i].progress, steps[i].held), steps[i].ping) << "step " << i;
    }
}

}  // namespace
}  // namespace kestrava_cli::testing
