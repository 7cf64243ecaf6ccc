#include <gtest/gtest.h>

#include <vector>

#include "zorvel_sim/Bus.h"

namespace zorvel_sim {
namespace {

// What the serving thread cannot make happen on purpose: characters that the monitor wrote under
// different parities arriving in one read.
class BusByParts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.execute("add 5", 0).ok);
        ASSERT_TRUE(bus.execute("add 6", 0).ok);
        ASSERT_TRUE(bus.execute("add 112", 0).ok);
    }

    std::vector<std::vector<uint8_t>> writes() {
        std::vector<std::vector<uint8_t>> out;
        for (Bus::Effect& effect : bus.takeEffects()) {
            out.push_back(std::move(effect.bytes));
        }
        return out;
    }

    Bus bus;
};

TEST_F(BusByParts, AcknowledgementReadTogetherWithTheNextQueryIsStillAnAcknowledgement) {
    const uint8_t query5 = 0x05;
    bus.receive(&query5, 1, true, 0);
    ASSERT_EQ(writes().size(), 1u);
    // 0x70 went out with space parity, then 0x06 with mark; the read sees mark for both.
    const uint8_t late[] = {0x70, 0x06};
    bus.receive(late, 2, true, 30);
    EXPECT_EQ(bus.counters().acks[5], 1u);
    EXPECT_EQ(bus.counters().queries[112], 0u) << "0x70 taken for a query of address 112";
    EXPECT_EQ(bus.counters().queries[6], 1u);
    EXPECT_EQ(writes().size(), 1u) << "device 6 answers";
}

TEST_F(BusByParts, AQueryFor112AfterAnUnacknowledgedAnswerIsAQuery) {
    const uint8_t query5 = 0x05;
    bus.receive(&query5, 1, true, 0);
    writes();
    // An answer the monitor did not take (cut, bad) gets no acknowledgement: the next character
    // may be the query for 112, alone in its read with mark parity.
    const uint8_t query112 = 0x70;
    bus.receive(&query112, 1, true, 30);
    EXPECT_EQ(bus.counters().acks[5], 0u);
    EXPECT_EQ(bus.counters().queries[112], 1u);
}

TEST_F(BusByParts, CommandDataIsToldByFramingWhateverParityIsSeen) {
    const uint8_t reset5[] = {0xC5, 0x01, 0x93, 0x20};
    bus.receive(reset5, 1, true, 0);
    EXPECT_TRUE(writes().empty());
    // The data characters read late, after the monitor went back to mark for its next query.
    bus.receive(reset5 + 1, 3, true, 25);
    ASSERT_EQ(writes(), (std::vector<std::vector<uint8_t>>{{0x50}}));
    EXPECT_EQ(bus.counters().commandsApplied[5], 1u);
    EXPECT_EQ(bus.counters().queries[1], 0u);
}

TEST_F(BusByParts, AnUnfinishedCommandFrameDoesNotSwallowTheNextQuery) {
    const uint8_t start = 0xC5;
    bus.receive(&start, 1, true, 0);
    const uint8_t data[] = {0x01, 0x00, 0x00};  // bad check sum: runs on to eight characters
    bus.receive(data, 3, false, 11);
    EXPECT_TRUE(writes().empty());
    const uint8_t query6 = 0x06;
    bus.receive(&query6, 1, true, 40);
    EXPECT_EQ(bus.counters().queries[6], 1u);
    EXPECT_EQ(bus.counters().commandsRejected[0x45], 1u);
    EXPECT_EQ(writes().size(), 1u);
}

TEST_F(BusByParts, ACommandAddressReadAfterTheSwitchToSpaceStillStartsTheFrame) {
    // Address and data read together, when the line already shows the data's space parity.
    const uint8_t reset5[] = {0xC5, 0x01, 0x93, 0x20};
    bus.receive(reset5, 4, false, 0);
    EXPECT_EQ(bus.counters().commandsApplied[5], 1u);
    EXPECT_EQ(bus.counters().ignored, 0u);
    EXPECT_EQ(writes(), (std::vector<std::vector<uint8_t>>{{0x50}}));
}

TEST_F(BusByParts, ACommandFrameEndsWithTheReadOfItsData) {
    const uint8_t start = 0xC5;
    bus.receive(&start, 1, true, 0);
    const uint8_t bad[] = {0x01, 0x00, 0x00};
    // Read late: the monitor gave up on the reply and starts the same command again 22 ms after
    // writing this data, which the serving thread sees only 9 ms after reading it.
    bus.receive(bad, 3, false, 11);
    bus.receive(&start, 1, true, 20);
    const uint8_t data[] = {0x01, 0x93, 0x20};
    bus.receive(data, 3, false, 31);
    EXPECT_EQ(bus.counters().commandsRejected[0x45], 1u);
    EXPECT_EQ(bus.counters().commandsApplied[5], 1u);
    EXPECT_EQ(writes(), (std::vector<std::vector<uint8_t>>{{0x50}}));
}

}  // namespace
}  // namespace zorvel_sim
