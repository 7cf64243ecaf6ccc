/*
 * Runs DualProtocol against a scripted port and checks what goes out on the line, what comes back
 * and how many reads it takes. A table row describes a device's answer; Dual::run() plays it,
 * calls the query and compares the outcome with the row. An answer of the other variant must be
 * acknowledged first and then reported as WrongProtocolException. Further tests cover sends, the
 * release of the lock after failures, and two threads sharing one protocol object.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "FakeBus.h"
#include "rs485/DisconnectException.h"
#include "zorvel_protocol/DualProtocol.h"
#include "zorvel_protocol/WrongProtocolException.h"

using namespace zorvel_protocol;

namespace {

using Bytes = std::vector<uint8_t>;

// The status byte 0x02 has the long-answer bit set; the one-byte answers 0x00 and 0x01 in the
// tables do not. With their check sums these are 10 and 7 bytes.
const Bytes kExtended = withCrc({0x02, 0x00, 0x01, 0x08, 0x0C, 0x00, 0x00, 0x00});
const Bytes kStandard = withCrc({0x02, 0x04, 0x00, 0x0C, 0x04});

// Flips one bit of byte 3, which lies under the check sum in both answers and within the first
// seven bytes. The status byte stays as it was, so the answer still counts as long.
Bytes corrupted(Bytes b) {
    b[3] ^= 0x01;
    return b;
}

Bytes firstBytes(const Bytes& b, std::size_t n) {
    return Bytes(b.begin(), b.begin() + n);
}

enum class Outcome { Returned, WrongProtocol };

struct DualCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> writesAfterQuery;  // all with space parity
    Outcome outcome;
    std::size_t words;  // of the returned answer
    bool confirmed;
    // Counts the read that brings nothing as well: silence is 1, a complete standard answer 2, the
    // same answer cut one byte short 3.
    unsigned readCalls;
};

struct Dual : FakeBus {
    DualProtocol protocol{stream};

    template <typename Query>
    void run(const DualCase& c, uint8_t queryByte, Query query) {
        // Rows share one port, so the traffic, unread input and read count of the previous row go
        // first.
        port->events.clear();
        port->input.clear();
        port->readCalls = 0;
        answerPolls(c.chunks);
        // Starts as the opposite of the expected value, so a query that never sets it fails.
        bool confirmed = !c.confirmed;
        if (c.outcome == Outcome::WrongProtocol) {
            EXPECT_THROW(query(confirmed), WrongProtocolException) << c.name;
        } else {
            const auto answer = query(confirmed);
            ASSERT_EQ(answer.words.size(), c.words) << c.name;
            Bytes all;
            for (const Bytes& chunk : c.chunks) {
                all.insert(all.end(), chunk.begin(), chunk.end());
            }
            EXPECT_EQ(answer.words, asWords(firstBytes(all, c.words))) << c.name;
        }
        // Checked after a throw too: the flag is a reference and keeps what was set before the
        // exception left.
        EXPECT_EQ(confirmed, c.confirmed) << c.name;
        Line expected{{true, {queryByte}}};
        for (const Bytes& w : c.writesAfterQuery) {
            expected.emplace_back(false, w);
        }
        EXPECT_EQ(line(), expected) << c.name;
        EXPECT_EQ(port->readCalls, c.readCalls) << c.name;
    }
};

// Where the first seven bytes fail their check sum, three more are awaited. If all ten then pass,
// the device is extended; if not, the seven are returned without an acknowledgement.
TEST_F(Dual, QueryOldRecognisesExtendedDevices) {
    const DualCase cases[] = {
        {"silent", {}, {}, Outcome::Returned, 0, false, 1},
        {"status only", {{0x00}}, {}, Outcome::Returned, 1, false, 1},
        {"cut after five of six", {firstBytes(kStandard, 6)}, {}, Outcome::Returned, 0, false, 3},
        {"complete", {kStandard}, {{0x70}}, Outcome::Returned, 7, true, 2},
        // One extra read for the three bytes an extended device would still send.
        {"bad check sum, then silence", {corrupted(kStandard)}, {}, Outcome::Returned, 7, false, 3},
        {"extended device", {kExtended}, {{0x70}}, Outcome::WrongProtocol, 0, true, 3},
        {"extended device, bad check sum",
         {corrupted(kExtended)},
         {},
         Outcome::Returned,
         7,
         false,
         3},
        {"extended device, cut", {firstBytes(kExtended, 9)}, {}, Outcome::Returned, 7, false, 4},
    };
    for (const DualCase& c : cases) {
        run(c, 0x05, [&](bool& confirmed) { return protocol.queryOld(5, confirmed); });
    }
}

// Seven bytes followed by silence are a standard answer if their own check sum holds. Anything
// else short of ten bytes comes back empty, apart from a lone status byte.
TEST_F(Dual, QueryNewRecognisesStandardDevicesAfterOneMoreReadWindow) {
    const DualCase cases[] = {
        {"silent", {}, {}, Outcome::Returned, 0, false, 1},
        {"status only", {{0x01}}, {}, Outcome::Returned, 1, false, 1},
        {"cut inside the first seven",
         {firstBytes(kExtended, 4)},
         {},
         Outcome::Returned,
         0,
         false,
         3},
        {"complete", {kExtended}, {{0x70}}, Outcome::Returned, 10, true, 3},
        {"bad check sum", {corrupted(kExtended)}, {}, Outcome::Returned, 10, false, 3},
        {"cut inside the last three",
         {firstBytes(kExtended, 9)},
         {},
         Outcome::Returned,
         0,
         false,
         4},
        {"standard device", {kStandard}, {{0x70}}, Outcome::WrongProtocol, 0, true, 3},
        {"standard-length garbage", {corrupted(kStandard)}, {}, Outcome::Returned, 0, false, 3},
    };
    for (const DualCase& c : cases) {
        run(c, 0x05, [&](bool& confirmed) { return protocol.queryNew(5, confirmed); });
    }
}

// Up to address 63 a bad check sum is met with silence; here it is answered with 0x00, and
// `confirmed` is true because something was sent. A complete answer takes one read fewer, as there
// is no stop after seven bytes.
TEST_F(Dual, QueryNewAbove63UsesThePlainTransaction) {
    const DualCase cases[] = {
        {"complete", {kExtended}, {{0x70}}, Outcome::Returned, 10, true, 2},
        {"bad check sum", {corrupted(kExtended)}, {{0x00}}, Outcome::Returned, 10, true, 2},
        // No standard device lives here: seven bytes are just a cut answer.
        {"standard-length answer", {kStandard}, {}, Outcome::Returned, 0, false, 3},
    };
    for (const DualCase& c : cases) {
        run(c, 0x64, [&](bool& confirmed) { return protocol.queryNew(100, confirmed); });
    }
}

// 64 and 128 are the first addresses past each range. No answer is scripted, so each poll leaves
// just its query character.
TEST_F(Dual, AddressesOutsideTheVariantPollAddressZero) {
    bool confirmed = false;
    protocol.queryOld(64, confirmed);
    protocol.queryNew(128, confirmed);
    EXPECT_EQ(line(), (Line{{true, {0x00}}, {true, {0x00}}}));
}

TEST_F(Dual, SendsOfBothVariants) {
    // 0x50 alone is acceptance: 0x70, which acknowledges answers, 0x00 and silence all give false.
    const std::pair<Bytes, bool> replies[] = {
        {{0x50}, true}, {{0x70}, false}, {{0x00}, false}, {{}, false}};
    for (const auto& [reply, accepted] : replies) {
        answerCommands(reply);
        port->events.clear();
        oldp::Command standard(5);
        standard.setReset(true);
        standard.updateCrc();
        EXPECT_EQ(protocol.send(standard), accepted);
        EXPECT_EQ(line(), (Line{{true, {0xC5}}, {false, {0x01, 0x93, 0x20}}}));

        port->events.clear();
        newp::Command extended(100);
        extended.setOutputEnable(3, true);
        extended.updateCrc();
        EXPECT_EQ(protocol.send(extended), accepted);
        const Line l = line();
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0], (std::pair<bool, Bytes>{true, {0xE4}}));
        EXPECT_EQ(l[1].second.size(), 7u);
    }
}

TEST(WrongProtocolException, SaysSoInRussian) {
    EXPECT_STREQ(WrongProtocolException().what(), "Прибор использует неправильный протокол");
}

// A call that does not come back within a generous time means the lock was left held;
// abort rather than hang the whole test run.
template <typename F>
void expectReturns(F f, const char* what) {
    // The async policy is needed: a deferred task would not start until get(), and wait_for()
    // would report it as not ready.
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << what << " never returned: the protocol lock was not released";
        // Returning would not help, as the destructor of this future waits for the task to end.
        std::abort();
    }
    done.get();
}

TEST_F(Dual, EveryWayOutReleasesTheLock) {
    bool confirmed = false;
    // The port fails at the first read after a write.
    port->device = [](Port& p, const Port::Event&) {
        p.input.clear();
        p.queueDisconnect();
    };
    EXPECT_THROW(protocol.queryOld(5, confirmed), rs485::DisconnectException);
    EXPECT_THROW(protocol.queryNew(5, confirmed), rs485::DisconnectException);
    EXPECT_THROW(protocol.queryNew(100, confirmed), rs485::DisconnectException);
    EXPECT_THROW(protocol.send(oldp::Command(5)), rs485::DisconnectException);
    port->input.clear();
    answerPolls({kExtended});
    EXPECT_THROW(protocol.queryOld(5, confirmed), WrongProtocolException);
    answerPolls({kStandard});
    EXPECT_THROW(protocol.queryNew(5, confirmed), WrongProtocolException);

    answerPolls({kStandard});
    // Called directly, a lock left held could hang the test itself; on another thread the wait can
    // run out.
    expectReturns(
        [&] {
            bool c = false;
            protocol.queryOld(5, c);
            EXPECT_TRUE(c);
        },
        "a poll after the failures");
    answerCommands({0x50});
    expectReturns([&] { EXPECT_TRUE(protocol.send(newp::Command(5))); }, "a command");
}

// One thread polls, one sends commands, both through one protocol object. The scripted
// device checks the bus grammar as it goes: after a query character only its answer's
// acknowledgement may follow, after a command's address character only its data run.
TEST_F(Dual, PollingAndCommandingThreadsNeverInterleave) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> violations{0};
    // A plain variable, since the protocol's lock alone keeps calls of the script one at a time;
    // `inside` shows when it does not.
    enum class Expect { Anything, Ack, CommandData } expect = Expect::Anything;
    port->device = [&](Port& p, const Port::Event& e) {
        if (inside.fetch_add(1) != 0) {
            ++overlaps;
        }
        // Widen the window in which an unserialised caller would slip in.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Among address characters, bit 7 then tells a command (0x80 + address) from a poll (below
        // 0x80).
        const bool address = e.mark && e.bytes.size() == 1;
        switch (expect) {
            case Expect::Anything:
                if (!address) {
                    ++violations;
                } else if (e.bytes[0] & 0x80) {
                    expect = Expect::CommandData;
                } else {
                    p.queue(kExtended);
                    expect = Expect::Ack;
                }
                break;
            case Expect::Ack:
                if (address || e.bytes != Bytes{0x70}) {
                    ++violations;
                }
                expect = Expect::Anything;
                break;
            case Expect::CommandData:
                if (address || e.bytes.size() != 7) {
                    ++violations;
                }
                p.queue({0x50});
                expect = Expect::Anything;
                break;
        }
        --inside;
    };

    constexpr int kRounds = 300;
    std::atomic<int> badPolls{0};
    std::atomic<int> badCommands{0};
    std::thread poller([&] {
        for (int i = 0; i < kRounds; ++i) {
            bool confirmed = false;
            // i % 128 passes through both ways of polling, up to address 63 and above it.
            const newp::Answer a = protocol.queryNew(static_cast<unsigned>(i % 128), confirmed);
            if (!confirmed || a.words != asWords(kExtended)) {
                ++badPolls;
            }
        }
    });
    std::thread commander([&] {
        for (int i = 0; i < kRounds; ++i) {
            newp::Command c(static_cast<unsigned>(i % 128));
            c.setReset(true);
            c.updateCrc();
            if (!protocol.send(c)) {
                ++badCommands;
            }
        }
    });
    poller.join();
    commander.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(violations, 0);
    EXPECT_EQ(badPolls, 0);
    EXPECT_EQ(badCommands, 0);
    // A poll writes its query and its acknowledgement, a command its address run and its data run:
    // 2 x 300 + 2 x 300 = 1200.
    EXPECT_EQ(port->writes().size(), 4u * kRounds);
}

}  // namespace
