/*
 * Runs the simulator program as a child process and checks it from outside, through its standard
 * input and output, its serial port and its exit status. SimProcess owns the child and both pipes;
 * a test starts it, reads the PORT line to learn where the simulated bus is, and then sends
 * commands or polls. pollOnce plays the monitor's part on that port and sorts each reply into a
 * Seen value, which the fault scenario test gathers per address while the scenario runs. The other
 * two tests cover the end of the program: a stop by signal and a scenario it refuses.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rs485/Byte9Stream.h"
#include "rs485/DisconnectException.h"
#include "rs485/RS485Connection.h"
#include "rs485/ReceiveTimeoutException.h"
#include "zorvel_sim/Crc16.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// kestrava-sim as a child process with its standard input and output on pipes.
class SimProcess {
public:
    // Returns once the fork is done, not once the program is ready, so a caller has to wait for
    // its first output line. A program that cannot be executed still gives true here and shows up
    // later as exit status 127.
    bool start(const std::vector<std::string>& args) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) {
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            // The child drops the ends that belong to the parent. If it kept its copy of in[1],
            // its own standard input would never reach end of file.
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(KESTRAVA_SIM_PROGRAM));
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            // execv needs a null pointer after the last argument. The other pointers refer to
            // strings in args, which live until the call replaces the process image.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which would otherwise run or be written twice.
            _exit(127);
        }
        close(in[0]);
        // With the parent's copy of the write end closed, read() in line() can see end of file as
        // soon as the child is gone.
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        return pid_ > 0;
    }

    // Kills a child that was not reaped yet, so a test that leaves early through an ASSERT leaves
    // no process behind. waitpid then clears the zombie.
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0) {
            close(input_);
        }
        if (output_ >= 0) {
            close(output_);
        }
    }

    // One line of its output, or "" after the time-out.
    std::string line(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Text already buffered is served before the pipe is read again, because one read can
            // bring several lines. The newline is taken out but not returned.
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string text = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return text;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{output_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return "";
            }
            char chunk[256];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            // End of file or a read error also gives "", at once and without using up the
            // time-out. An unfinished last line stays in the buffer.
            if (n <= 0) {
                return "";
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void send(const std::string& text) {
        ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The exit status, or -1 if it is still running after the time-out.
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the process id may be given to another process, so it is forgotten
                // here and the destructor will not signal it.
                pid_ = -1;
                // A death by signal is reported as 128 plus the signal number: SIGTERM, 15, gives
                // 143 and cannot be mistaken for a normal exit with 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffer_;
};

// What the monitor makes of one poll, read the way the standard reader reads: the status byte,
// six more when the long-answer bit is set, three more when those seven do not check out.
enum class Seen { Nothing, Status, Standard, Extended, BadCheckSum, Cut };

Seen pollOnce(rs485::RS485Connection& connection, rs485::Byte9Stream& stream, int address,
              uint8_t& statusByte) {
    // The address goes out as a nine-bit value with the top bit set: address 5 is sent as 0x105.
    stream << static_cast<uint16_t>(0x100 | address);
    // Appends whatever arrived to the answer and tells whether it was the full count. A time-out
    // is no error here, it just leads to a false result; a DisconnectException passes through to
    // the caller.
    auto take = [&](std::vector<uint8_t>& into, unsigned count, unsigned timeoutMs) {
        connection.setTimeout(timeoutMs);
        std::vector<uint8_t> part(count);
        try {
            stream >> part;
        } catch (const rs485::ReceiveTimeoutException&) {
        }
        into.insert(into.end(), part.begin(), part.end());
        return part.size() == count;
    };
    std::vector<uint8_t> answer;
    if (!take(answer, 1, 100)) {
        return Seen::Nothing;
    }
    // Set as soon as one byte has arrived, before any check sum is tested. The caller must
    // therefore trust it only for Standard and Extended.
    statusByte = answer[0];
    if (!(answer[0] & 0x02)) {
        return Seen::Status;
    }
    if (!take(answer, 6, 100)) {
        return Seen::Cut;
    }
    // The sum runs over the check-sum bytes as well, so an intact answer comes out as 0.
    if (zorvel_sim::crc16(answer.data(), answer.size()) == 0) {
        stream << rs485::OneByteFrame(0x70);
        return Seen::Standard;
    }
    // The first seven bytes are kept, so the second check covers all ten. Three bytes that do not
    // come and ten that do not check out both end as BadCheckSum.
    if (!take(answer, 3, 60)) {
        return Seen::BadCheckSum;
    }
    if (zorvel_sim::crc16(answer.data(), answer.size()) == 0) {
        stream << rs485::OneByteFrame(0x70);
        return Seen::Extended;
    }
    return Seen::BadCheckSum;
}

TEST(KestravaSimProgram, RunsTheFaultScenarioAndAMonitorSeesEachFault) {
    SimProcess sim;
    ASSERT_TRUE(sim.start(
        {"--scenario", std::string(KESTRAVA_SCENARIOS_DIR) + "/faults.json", "--exit-at-end"}));
    const std::string first = sim.line(10s);
    ASSERT_EQ(first.rfind("PORT /dev/", 0), 0u) << first;
    // Skips the five characters of "PORT " and leaves the device path.
    const std::string port = first.substr(5);

    // Asked before the port is opened, so this reply comes over the pipes alone, with no polling
    // going on yet.
    sim.send("state 4\n");
    EXPECT_EQ(sim.line(5s).rfind("4 variant=extended type=fire ", 0), 0u);

    rs485::RS485Connection connection;
    connection.setTimeout(10);
    ASSERT_TRUE(connection.open(port, 19200));
    rs485::Byte9Stream stream(connection);

    std::map<int, std::set<Seen>> seen;
    std::map<int, std::set<uint8_t>> statusBytes;
    bool disconnected = false;
    const auto deadline = Clock::now() + 30s;
    while (!disconnected && Clock::now() < deadline) {
        for (int address = 1; address <= 5 && !disconnected; ++address) {
            try {
                uint8_t status = 0;
                const Seen s = pollOnce(connection, stream, address, status);
                seen[address].insert(s);
                // Status bytes are kept only from answers whose check sum was right, so a byte
                // damaged by noise cannot satisfy the 0x03 expected of address 3 below.
                if (s == Seen::Standard || s == Seen::Extended) {
                    statusBytes[address].insert(status);
                }
            } catch (const rs485::DisconnectException&) {
                // The flag ends both loops, since the port is of no use from here on. The 30 s
                // deadline ends them if no disconnection is ever reported.
                disconnected = true;
            }
        }
    }
    EXPECT_TRUE(disconnected) << "the converter is unplugged at 21 s";
    EXPECT_TRUE(seen[1].count(Seen::BadCheckSum)) << "check-sum errors on 1";
    EXPECT_TRUE(seen[1].count(Seen::Standard));
    EXPECT_TRUE(seen[2].count(Seen::Cut)) << "the cut answer of 2";
    EXPECT_TRUE(seen[3].count(Seen::Nothing)) << "3 gone for two seconds";
    EXPECT_TRUE(statusBytes[3].count(0x03)) << "3 back with its tamper";
    EXPECT_TRUE(seen[4].count(Seen::Extended)) << "4 speaks the extended variant";
    EXPECT_FALSE(seen[4].count(Seen::Standard));
    EXPECT_TRUE(seen[5].count(Seen::Nothing)) << "5 silent for two seconds";
    EXPECT_TRUE(seen[5].count(Seen::Standard));
    // The noise before the answer of 3 spoils that answer one way or another.
    EXPECT_TRUE(seen[3].count(Seen::BadCheckSum) || seen[3].count(Seen::Cut) ||
                seen[3].count(Seen::Status) || seen[3].count(Seen::Extended));
    connection.close();

    EXPECT_EQ(sim.wait(20s), 0) << "it ends with its scenario";
}

TEST(KestravaSimProgram, StopsOnSigtermAndRemovesItsLink) {
    char dir[] = "/tmp/kestrava-sim-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyBUS";
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--link", link}));
    const std::string first = sim.line(10s);
    ASSERT_EQ(first.rfind("PORT /dev/", 0), 0u) << first;
    EXPECT_EQ(access(link.c_str(), F_OK), 0);
    // Two commands in one write give two replies in order. If both arrive in one read, line()
    // keeps the second for the next call.
    sim.send("add 7\nbogus\n");
    EXPECT_EQ(sim.line(5s), "ok");
    EXPECT_EQ(sim.line(5s), "error: unknown command 'bogus' (try help)");
    kill(sim.pid(), SIGTERM);
    // A process that SIGTERM had simply killed would give 143, so 0 shows that it handled the
    // signal and ended by itself.
    EXPECT_EQ(sim.wait(10s), 0);
    EXPECT_NE(access(link.c_str(), F_OK), 0);
    // rmdir takes only an empty directory, so it succeeds once the link is gone.
    rmdir(dir);
}

TEST(KestravaSimProgram, RejectsABrokenScenarioWithItsReason) {
    char name[] = "/tmp/kestrava-sim-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text = R"({"devices": [{"address": 70, "variant": "standard"}]})";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--scenario", name}));
    // Status 2 also shows that the program ran and refused the file, as a failed execv would give
    // 127.
    EXPECT_EQ(sim.wait(10s), 2);
    // Read after the exit, when anything the program printed would still be waiting in the pipe.
    EXPECT_EQ(sim.line(1s), "") << "no PORT line";
    unlink(name);
}

}  // namespace
