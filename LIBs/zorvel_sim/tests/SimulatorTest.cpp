/*
 * Drives a Simulator from the monitor's end of a serial line and checks its answers, counters,
 * trace and device state. The fixture runs text commands on a new Simulator, starts it and opens a
 * connection on the port it gives; the helpers then send 9-bit characters through a Byte9Stream
 * and read replies under a time-out. Sending does not wait for the simulator to handle a
 * character, so tests use waitFor() or a later exchange before they look at the effects. At the
 * end the stream goes first, then the connection, then the simulator.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rs485/Byte9Stream.h"
#include "rs485/DisconnectException.h"
#include "rs485/OneByteFrame.h"
#include "rs485/RS485Connection.h"
#include "rs485/ReceiveTimeoutException.h"
#include "zorvel_sim/Crc16.h"
#include "zorvel_sim/Simulator.h"

namespace zorvel_sim {
namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;
using namespace std::chrono_literals;

// Five data bytes, then the check sum with its low byte first: 0x008D is sent as 8D 00. Running
// crc16() over all seven bytes gives 0, which is how the tests below tell an intact answer.
const Bytes kStandardNorm5 = {0x02, 0x00, 0x00, 0x3C, 0x01, 0x8D, 0x00};
// Eight data bytes and a two-byte check sum. The device's address is not among them, so the
// devices at 9 and 100 give the same ten bytes.
const Bytes kExtendedNorm = {0x02, 0x00, 0x01, 0x01, 0x0C, 0x00, 0x00, 0x00, 0xFE, 0x93};

// An extended command frame with its check sum, as the monitor sends it.
Words extendedCommand(int address, uint8_t groups, uint8_t loops, uint8_t word3, uint8_t on,
                      uint8_t off) {
    // The top bit marks the command and leaves seven bits for the address, so the address must be
    // 0 to 127: 100 (0x64) gives 0xE4, but 128 would give 0x80, the same as address 0.
    const Bytes body = {static_cast<uint8_t>(0x80 | address), groups, loops, word3, on, off};
    const uint16_t crc = crc16(body.data(), body.size());
    // The first word alone carries the ninth bit, as in 0x1E4 for address 100. The check sum is
    // taken over the plain 8-bit bytes, so the ninth bit has no part in it.
    Words words = {static_cast<uint16_t>(0x100 | body[0])};
    for (std::size_t i = 1; i < body.size(); ++i) {
        words.push_back(body[i]);
    }
    // Low byte first, as in the answers. Six body words and these two make a command of eight
    // words.
    words.push_back(crc & 0xFF);
    words.push_back(crc >> 8);
    return words;
}

// The monitor's side of the line: the project's serial link on the simulator's port.
class SimulatorOnPty : public testing::Test {
protected:
    // Commands run before the line exists, so the devices are in place for the first query. The
    // function returns void because ASSERT macros need it; a failed ASSERT leaves this helper, not
    // the test that called it.
    void start(const std::vector<std::string>& commands, SimulatorOptions options = {}) {
        sim = std::make_unique<Simulator>(options);
        for (const std::string& command : commands) {
            ASSERT_TRUE(sim->execute(command).ok) << command;
        }
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        connection.setTimeout(10);
        ASSERT_TRUE(connection.open(sim->portPath(), 19200));
    }

    void TearDown() override {
        // The stream refers to the connection and may still hold unsent characters that it tries
        // to write when destroyed, so it must go while the connection object is there.
        stream.reset();
        connection.close();
        // RepositoryScenariosServeTheirDevices runs Simulators of its own and leaves this pointer
        // null.
        if (sim) {
            sim->stop();
        }
    }

    // Reads until `count` bytes came or the time-out passed: fewer bytes mean no more came.
    Bytes read(unsigned count, unsigned timeoutMs = 500) {
        // Sets the time-out anew on each call, so the 10 ms from start() or a shorter wait in
        // silence() does not carry over.
        connection.setTimeout(timeoutMs);
        // The size tells the stream how many bytes to wait for. The callers rely on a vector cut
        // down to the bytes received after a time-out, since they test it with empty() and size().
        Bytes bytes(count);
        try {
            *stream >> bytes;
        } catch (const rs485::ReceiveTimeoutException&) {
        }
        return bytes;
    }

    // A byte that does arrive is taken off the line by this check, so after a failure the next
    // read starts one byte late.
    bool silence() { return read(1, 80).empty(); }

    // The set ninth bit is what makes the character a query: address 5 goes out as 0x105. Asking
    // for more bytes than the device sends costs the full 500 ms but shows that no more came.
    Bytes poll(int address, unsigned expected) {
        *stream << static_cast<uint16_t>(0x100 | address);
        return read(expected);
    }

    // The ninth bit is clear, which keeps the acknowledgement apart from a query. 0x70 is the
    // positive answer; the on-change test sends 0x00 as the negative one.
    void ack(uint8_t value = 0x70) { *stream << rs485::OneByteFrame(value); }

    // Gives the one reply byte, or nullopt when none comes within 500 ms; a confirmed command
    // gives 0x50.
    std::optional<uint8_t> command(const Words& words) {
        *stream << words;
        const Bytes reply = read(1, 500);
        if (reply.empty()) {
            return std::nullopt;
        }
        return reply[0];
    }

    // Members are destroyed in reverse order, so the stream goes before the connection it refers
    // to even without TearDown().
    std::unique_ptr<Simulator> sim;
    rs485::RS485Connection connection;
    // The stream is built before the connection is opened; it needs the connection object, not an
    // open port.
    std::unique_ptr<rs485::Byte9Stream> stream = std::make_unique<rs485::Byte9Stream>(connection);
};

TEST_F(SimulatorOnPty, AnswersMatchHandComputedBytesWhateverVariantTheMonitorExpects) {
    // Address 100 gets no variant and still answers in the extended form, while 9 has to ask for
    // it.
    start({"add 5", "add 9 variant=extended", "add 100"});
    EXPECT_EQ(poll(5, 7), kStandardNorm5);
    EXPECT_TRUE(silence()) << "a standard answer is 7 bytes";
    ack();
    // An extended device answers 10 bytes to the same query character, so a monitor reading 7
    // finds 3 more behind them.
    EXPECT_EQ(poll(9, 10), kExtendedNorm);
    ack();
    EXPECT_EQ(poll(100, 10), kExtendedNorm);
    ack();
    EXPECT_TRUE(poll(6, 1).empty()) << "no device at 6";

    // The acknowledgement to 100 went out before the query to 6, and that query's time-out has
    // passed, so all the counts below have settled. A query to an address without a device is
    // still counted as a query.
    const Counters counters = sim->counters();
    EXPECT_EQ(counters.queries[5], 1u);
    EXPECT_EQ(counters.answers[9], 1u);
    EXPECT_EQ(counters.acks[100], 1u);
    EXPECT_EQ(counters.queries[6], 1u);
    EXPECT_EQ(counters.answers[6], 0u);
}

TEST_F(SimulatorOnPty, TraceShowsEachCharacterWithItsNinthBitAndEachAnswer) {
    start({"add 5"});
    // Drops what was traced during set-up, so that the exact count of three entries below holds.
    sim->clearTrace();
    EXPECT_EQ(poll(5, 7), kStandardNorm5);
    ack();
    // ack() returns once the byte is sent, which may be before the simulator has read it; without
    // this wait the third trace entry could be absent.
    ASSERT_TRUE(sim->waitFor([](const Counters& c) { return c.acks[5] == 1; }, 2s));
    const std::vector<TraceEntry> trace = sim->trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].kind, TraceEntry::Kind::Received);
    // The entry keeps the low eight bits apart from the ninth: the character 0x105 shows as byte
    // 05 with ninthBit set.
    EXPECT_EQ(trace[0].bytes, Bytes{0x05});
    EXPECT_TRUE(trace[0].ninthBit);
    EXPECT_EQ(trace[1].kind, TraceEntry::Kind::Answer);
    EXPECT_EQ(trace[1].bytes, kStandardNorm5);
    EXPECT_EQ(trace[2].kind, TraceEntry::Kind::Received);
    EXPECT_EQ(trace[2].bytes, Bytes{0x70});
    EXPECT_FALSE(trace[2].ninthBit);
    EXPECT_LE(trace[0].timeMs, trace[1].timeMs);
    EXPECT_LE(trace[1].timeMs, trace[2].timeMs);
    EXPECT_NE(trace[1].format().find("tx answer 5: 02 00 00 3C 01 8D 00"), std::string::npos)
        << trace[1].format();
}

TEST_F(SimulatorOnPty, AQuerySentWithSpaceParityIsIgnored) {
    start({"add 5"});
    // Writes straight to the connection with the ninth bit clear, because poll() would set it. The
    // later poll() shows that the stream puts the parity right again for its own characters.
    connection.setParityBit(false);
    const uint8_t query = 0x05;
    connection.write(&query, 1);
    EXPECT_TRUE(silence());
    ASSERT_TRUE(sim->waitFor([](const Counters& c) { return c.ignored == 1; }, 2s));
    EXPECT_EQ(sim->counters().queries[5], 0u);
    const TraceEntry last = sim->trace().back();
    EXPECT_EQ(last.bytes, Bytes{0x05});
    EXPECT_FALSE(last.ninthBit);
    // The same character with mark parity is a query.
    EXPECT_EQ(poll(5, 7), kStandardNorm5);
}

TEST_F(SimulatorOnPty, OnChangeModeSendsTheStatusByteOnceTheAnswerIsAcknowledged) {
    start({"add 12 mode=on-change"});
    const Bytes full = poll(12, 7);
    ASSERT_EQ(full.size(), 7u);
    EXPECT_EQ(poll(12, 7), full) << "not acknowledged: the full answer again";
    // Counts as the one nack checked at the end and leaves the device owing its full answer.
    ack(0x00);
    EXPECT_EQ(poll(12, 7), full) << "a negative acknowledgement is no acknowledgement";
    ack();
    // Seven bytes are asked for although one is expected, so a full answer sent by mistake would
    // be seen. The status byte goes from 0x02 to 0x00 because the long-answer bit 0x02 is clear.
    EXPECT_EQ(poll(12, 7), Bytes{0x00}) << "only the status byte, long-answer bit clear";
    EXPECT_EQ(poll(12, 7), Bytes{0x00});
    ASSERT_TRUE(sim->execute("set 12 loop1=fire tamper=1").ok);
    const Bytes changed = poll(12, 7);
    ASSERT_EQ(changed.size(), 7u);
    // 0x03 is the long-answer bit 0x02 with the tamper bit 0x01. After the acknowledgement the
    // long-answer bit goes and 0x01 is left.
    EXPECT_EQ(changed[0], 0x03);
    EXPECT_EQ(changed[1], 0x04) << "loop 1 fire";
    ack();
    EXPECT_EQ(poll(12, 7), Bytes{0x01}) << "status byte carries the tamper bit";
    const Counters counters = sim->counters();
    EXPECT_EQ(counters.acks[12], 2u);
    EXPECT_EQ(counters.nacks[12], 1u);
}

TEST_F(SimulatorOnPty, FullModeAnswersInFullAfterAnAcknowledgement) {
    start({"add 5"});
    EXPECT_EQ(poll(5, 7), kStandardNorm5);
    ack();
    EXPECT_EQ(poll(5, 7), kStandardNorm5);
}

TEST_F(SimulatorOnPty, StandardResetCommandIsRepliedAndClearsTheDevice) {
    start({"add 5 loop1=fire loop2=attention line3=triggered tamper=1 resetbit=1 outfail=1"});
    // 0xC5 is 0xC0 with address 5, 0x01 asks for the reset, and 93 20 is the check sum 0x2093, low
    // byte first.
    EXPECT_EQ(command({0x1C5, 0x001, 0x093, 0x020}), std::optional<uint8_t>(0x50));
    // A copy taken as soon as the reply has come, so the device must be cleared by the time it
    // replies.
    const DeviceState device = *sim->device(5);
    EXPECT_EQ(device.loop1, LoopState::Norm);
    EXPECT_EQ(device.loop2, LoopState::Norm);
    EXPECT_EQ(device.line3, LineState::Norm);
    EXPECT_FALSE(device.tamper);
    EXPECT_FALSE(device.resetReceived);
    EXPECT_TRUE(device.outputsFailure) << "a measured fault, not a latch";
    // 0x0A is the long-answer bit 0x02 with 0x08 for the outputs failure, which outlives the
    // reset.
    EXPECT_EQ(poll(5, 7)[0], 0x0A);
    EXPECT_EQ(sim->counters().commandsApplied[5], 1u);
}

TEST_F(SimulatorOnPty, CommandsWithABadCheckSumOrForNoDeviceGetNoReply) {
    start({"add 5 loop1=fire", "add 9 variant=extended"});
    // The correct last byte is 0x20, so one wrong bit is enough to have the command dropped.
    EXPECT_EQ(command({0x1C5, 0x001, 0x093, 0x021}), std::nullopt) << "bad check sum";
    EXPECT_EQ(command({0x1C6, 0x001, 0x093, 0x0D0}), std::nullopt) << "no device at 6";
    // A standard command to the extended device at 9 is for nobody.
    EXPECT_EQ(command({0x1C9, 0x001, 0x096, 0x020}), std::nullopt);
    EXPECT_EQ(sim->device(5)->loop1, LoopState::Fire);
    // The line is still in step: the next query is answered.
    EXPECT_EQ(poll(5, 7).size(), 7u);
    // The rejected command is counted under its first byte without the top bit, 0xC5 to 0x45, and
    // not under device 5. The two commands with good check sums start with 0xC6 and 0xC9 and so do
    // not touch this count.
    EXPECT_EQ(sim->counters().commandsRejected[0x45], 1u);
}

TEST_F(SimulatorOnPty, StandardRequestsAreRemembered) {
    start({"add 5"});
    const Bytes body = {0xC5, 0x4A};  // fire, equipment, outputs 1 and 2
    const uint16_t crc = crc16(body.data(), body.size());
    EXPECT_EQ(
        command({0x1C5, 0x04A, static_cast<uint16_t>(crc & 0xFF), static_cast<uint16_t>(crc >> 8)}),
        std::optional<uint8_t>(0x50));
    const DeviceState device = *sim->device(5);
    EXPECT_TRUE(device.fireRequested);
    EXPECT_TRUE(device.equipmentRequested);
    EXPECT_TRUE(device.outputsRequested);
}

TEST_F(SimulatorOnPty, ExtendedLoopAndOutputCommands) {
    SimulatorOptions options;
    // Short enough to keep the polling loop below brief, yet long enough for the first poll after
    // the command to find the loop still switching on.
    options.switchingOnMs = 50;
    start({"add 100", "add 5"}, options);
    EXPECT_EQ(command(extendedCommand(100, 0, 0x04, 0, 0, 0)), std::optional<uint8_t>(0x50));
    EXPECT_EQ(sim->device(100)->loop1, LoopState::Disabled);
    EXPECT_EQ(poll(100, 10)[2], 0x40) << "loop 1 disabled";

    EXPECT_EQ(command(extendedCommand(100, 0, 0x10, 0, 0, 0)), std::optional<uint8_t>(0x50));
    EXPECT_EQ(poll(100, 10)[2], 0x20) << "loop 1 switching on";
    // It becomes norm once the switching-on time has passed; poll until it does.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    Bytes answer;
    // Ends on the norm state, on a short answer or at the deadline, so a simulator that stays in
    // switching on fails the check below instead of hanging the test.
    do {
        answer = poll(100, 10);
    } while (answer.size() == 10 && answer[2] != 0x01 &&
             std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(answer[2], 0x01) << "loop 1 norm";

    // Outputs 1 and 3 on, then 1 off; group command 2; the address mirrored in word 3.
    EXPECT_EQ(command(extendedCommand(100, 0x04, 0, 100, 0x05, 0)), std::optional<uint8_t>(0x50));
    EXPECT_EQ(command(extendedCommand(100, 0, 0, 100, 0, 0x01)), std::optional<uint8_t>(0x50));
    // 0x05 switches outputs 1 and 3 on, and taking away 0x01 leaves 0x04. The second command
    // carried no group bits, and the 0x04 from the first is gone, so group commands are replaced
    // while outputs add up.
    EXPECT_EQ(sim->device(100)->outputs, 0x04);
    EXPECT_EQ(sim->device(100)->groupCommands, 0);
    bool traced = false;
    for (const TraceEntry& entry : sim->trace()) {
        traced = traced || (entry.kind == TraceEntry::Kind::Note &&
                            entry.text.find("outputs=0x04") != std::string::npos);
    }
    EXPECT_TRUE(traced) << "the outputs show in the trace";
    // The loop commands above are confirmed with word 3 at 0, but a command that switches outputs
    // must repeat the address there. Had either of these two been applied, the outputs would be
    // 0x05 and not 0x04.
    EXPECT_EQ(command(extendedCommand(100, 0, 0, 99, 0x01, 0)), std::nullopt)
        << "wrong mirrored address";
    EXPECT_EQ(command(extendedCommand(100, 0, 0, 0, 0x01, 0)), std::nullopt)
        << "missing mirrored address";
    EXPECT_EQ(sim->device(100)->outputs, 0x04);
}

TEST_F(SimulatorOnPty, CommandAddressSharedByAStandardAndAnExtendedDevice) {
    // 0xC5 starts a standard command to 5 and an extended one to 69.
    start({"add 5", "add 69"});
    EXPECT_EQ(command({0x1C5, 0x001, 0x093, 0x020}), std::optional<uint8_t>(0x50));
    EXPECT_EQ(command(extendedCommand(69, 0, 0x01, 0, 0, 0)), std::optional<uint8_t>(0x50));
    const Counters counters = sim->counters();
    EXPECT_EQ(counters.commandsApplied[5], 1u);
    EXPECT_EQ(counters.commandsApplied[69], 1u);
    EXPECT_EQ(poll(5, 7), kStandardNorm5);
}

TEST_F(SimulatorOnPty, BadCheckSumsForTheNextNAnswers) {
    // The second number is how many answers are spoilt; the third poll must be intact again.
    start({"add 5", "crc 5 2"});
    for (int i = 0; i < 2; ++i) {
        const Bytes answer = poll(5, 7);
        ASSERT_EQ(answer.size(), 7u);
        EXPECT_NE(crc16(answer.data(), answer.size()), 0);
        // The five data bytes stay right and just the check sum is wrong, so the monitor sees a
        // full-length answer that fails its check.
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 5),
                  Bytes(kStandardNorm5.begin(), kStandardNorm5.begin() + 5));
    }
    EXPECT_EQ(poll(5, 7), kStandardNorm5);
}

TEST_F(SimulatorOnPty, CutAnswerNoiseAndSilence) {
    start({"add 5", "add 100"});
    ASSERT_TRUE(sim->execute("cut 100 4").ok);
    EXPECT_EQ(poll(100, 10), Bytes(kExtendedNorm.begin(), kExtendedNorm.begin() + 4));
    EXPECT_EQ(poll(100, 10), kExtendedNorm) << "only the next answer is cut";

    ASSERT_TRUE(sim->execute("noise 3 5").ok);
    // Three noise bytes come ahead of the seven-byte answer, hence ten.
    const Bytes noisy = poll(5, 10);
    ASSERT_EQ(noisy.size(), 10u);
    EXPECT_EQ(Bytes(noisy.begin() + 3, noisy.end()), kStandardNorm5);

    // Without an address the noise goes out at once and needs no query to set it off.
    ASSERT_TRUE(sim->execute("noise 6").ok);
    EXPECT_EQ(read(6).size(), 6u) << "noise on an idle line";

    ASSERT_TRUE(sim->execute("silent 5").ok);
    EXPECT_TRUE(poll(5, 1).empty());
    // The noisy poll was the first query to 5 and this one is the second; the polls of 100 count
    // under their own address.
    EXPECT_EQ(sim->counters().queries[5], 2u) << "a silent device still hears the query";
    ASSERT_TRUE(sim->execute("answer 5").ok);
    EXPECT_EQ(poll(5, 7), kStandardNorm5);

    ASSERT_TRUE(sim->execute("remove 5").ok);
    EXPECT_TRUE(poll(5, 1).empty());
    ASSERT_TRUE(sim->execute("add 5 tamper=1").ok);
    // The device added again keeps nothing from before its removal but what the command gives:
    // 0x02 with the tamper bit 0x01.
    EXPECT_EQ(poll(5, 7)[0], 0x03);
}

TEST_F(SimulatorOnPty, UnplugIsAHangUpAndReplugGivesANewPort) {
    char dir[] = "/tmp/kestrava-sim-XXXXXX";
    // mkdtemp() writes the final name over the X characters, so dir has to be a writable array and
    // not a pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/ttyKESTRAVA";
    SimulatorOptions options;
    options.linkPath = link;
    start({"add 5"}, options);
    char target[256] = {};
    // readlink() adds no terminating zero; the cleared buffer and the size less one supply it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim->portPath(), target);

    // The monitor may close and reopen its port while the simulator runs.
    EXPECT_TRUE(connection.close());
    // Opens through the link this time. The same stream carries on, as it refers to the connection
    // object and not to one opening of the port.
    ASSERT_TRUE(connection.open(link, 19200));
    EXPECT_EQ(poll(5, 7), kStandardNorm5);

    ASSERT_TRUE(sim->execute("unplug").ok);
    EXPECT_THROW(poll(5, 7), rs485::DisconnectException);
    EXPECT_TRUE(sim->portPath().empty());
    // access() follows the link, so it fails both when the link is gone and when it points to a
    // port that no longer exists.
    EXPECT_NE(access(link.c_str(), F_OK), 0) << "the port's node is gone";

    const Simulator::Reply replug = sim->execute("replug");
    ASSERT_TRUE(replug.ok) << replug.text;
    EXPECT_EQ(replug.text, "PORT " + sim->portPath());
    // The old stream still holds the query that failed; it goes (and fails again) first.
    stream.reset();
    connection.close();
    stream = std::make_unique<rs485::Byte9Stream>(connection);
    // Replug may give a port with another name, and the link leads to the new one.
    ASSERT_TRUE(connection.open(link, 19200));
    EXPECT_EQ(poll(5, 7), kStandardNorm5);

    sim->stop();
    EXPECT_NE(access(link.c_str(), F_OK), 0) << "the link is removed on stop";
    // rmdir() takes an empty directory, so it has to come after stop() has removed the link.
    rmdir(dir);
}

TEST_F(SimulatorOnPty, ScenarioTimelineRunsFromTheStartAndTheTraceFileFollows) {
    char dir[] = "/tmp/kestrava-sim-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string tracePath = std::string(dir) + "/trace.txt";
    std::string error;
    const auto scenario = Scenario::fromJson(R"({
        "devices": [{"address": 5}],
        "timeline": [{"at": 0.2, "do": "set 5 loop1=fire"}, {"at": 0.3, "do": "quit"}]
    })",
                                             &error);
    ASSERT_TRUE(scenario) << error;
    SimulatorOptions options;
    options.traceFile = tracePath;
    // Does the work of start() by hand, because the scenario must be loaded between building the
    // Simulator and starting it.
    sim = std::make_unique<Simulator>(options);
    ASSERT_TRUE(sim->loadScenario(*scenario, &error)) << error;
    ASSERT_TRUE(sim->start(&error)) << error;
    connection.setTimeout(10);
    ASSERT_TRUE(connection.open(sim->portPath(), 19200));
    // Has to run before the timeline entry at 0.2 sets the fire, or the answer would no longer be
    // the norm one.
    EXPECT_EQ(poll(5, 7), kStandardNorm5);
    EXPECT_TRUE(sim->waitForQuit(5s));
    EXPECT_TRUE(sim->scenarioOver());
    // The simulator still answers after the quit entry: quit wakes waitForQuit() and leaves
    // stopping to the caller.
    EXPECT_EQ(poll(5, 7)[1], 0x04) << "loop 1 fire";
    connection.close();
    sim->stop();

    // The file is read after stop(), when the simulator has finished with it.
    std::ifstream in(tracePath);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("rx 05 mark query 5\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("tx answer 5: 02 00 00 3C 01 8D 00\n"), std::string::npos);
    EXPECT_NE(text.str().find("-- set 5 loop1=fire\n"), std::string::npos);
    unlink(tracePath.c_str());
    rmdir(dir);
}

TEST_F(SimulatorOnPty, RepositoryScenariosServeTheirDevices) {
    struct Case {
        const char* file;
        int standard;  // devices answering 7 bytes
        int extended;  // devices answering 10 bytes
    };
    for (const Case& c : {Case{"standard-demo.json", 11, 1}, Case{"extended-128.json", 0, 128}}) {
        SCOPED_TRACE(c.file);
        std::string error;
        const auto scenario =
            Scenario::load(std::string(KESTRAVA_SCENARIOS_DIR) + "/" + c.file, &error);
        ASSERT_TRUE(scenario) << error;
        // A fresh Simulator for each case; the fixture's stream and connection are rebuilt to
        // match, as they belong to the previous port.
        Simulator simulator;
        ASSERT_TRUE(simulator.loadScenario(*scenario, &error)) << error;
        ASSERT_TRUE(simulator.start(&error)) << error;
        stream.reset();
        connection.close();
        stream = std::make_unique<rs485::Byte9Stream>(connection);
        ASSERT_TRUE(connection.open(simulator.portPath(), 19200));
        int standard = 0;
        int extended = 0;
        for (const DeviceState& device : simulator.devices()) {
            const int address = device.address;
            // Read the standard length first, as a monitor does; an extended device's last three
            // bytes are already behind them.
            Bytes answer = poll(address, 1);
            ASSERT_EQ(answer.size(), 1u) << "address " << address;
            // One byte was read by poll() and six more here make the seven of a standard answer.
            // If crc16() over them is not 0, three more bytes must complete an extended answer of
            // ten.
            const Bytes rest = read(6);
            answer.insert(answer.end(), rest.begin(), rest.end());
            if (crc16(answer.data(), answer.size()) == 0) {
                ++standard;
            } else {
                const Bytes tail = read(3);
                answer.insert(answer.end(), tail.begin(), tail.end());
                ASSERT_EQ(crc16(answer.data(), answer.size()), 0) << "address " << address;
                ++extended;
            }
            ack();
        }
        EXPECT_EQ(standard, c.standard);
        EXPECT_EQ(extended, c.extended);
        connection.close();
        simulator.stop();
    }
}

TEST_F(SimulatorOnPty, WaitForQueriesWakesOnThePoll) {
    start({"add 5"});
    // Nothing has been polled yet, so this runs into its time-out. The count is a total, not a
    // number of new queries: the later call succeeds for a query that came before it.
    EXPECT_FALSE(sim->waitForQueries(5, 1, 20ms));
    EXPECT_EQ(poll(5, 7).size(), 7u);
    EXPECT_TRUE(sim->waitForQueries(5, 1, 2s));
    EXPECT_FALSE(sim->waitForQueries(200, 1, 1ms));
}

// Runs without the fixture, so no connection is open. The 5 s limit is there to catch a stop()
// that hangs, not to measure it.
TEST(SimulatorLifecycle, StopsPromptlyAndCanBeStoppedTwice) {
    Simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    EXPECT_FALSE(sim.start(&error)) << "already running";
    const auto before = std::chrono::steady_clock::now();
    sim.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    sim.stop();
    EXPECT_FALSE(sim.isRunning());
    EXPECT_FALSE(sim.execute("unplug").ok) << "no line to unplug";
}

}  // namespace
}  // namespace zorvel_sim
