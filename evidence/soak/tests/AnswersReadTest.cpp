/*
 * Checks which simulated answers count as read by the monitor, using small hand-made bus traces.
 * The helpers build single trace entries, each case lists them in time order, and one loop passes
 * every trace to answersRead for device 5. Answers are compared by their first byte, so a case
 * fails on a missing, extra or reordered answer.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AnswersRead.h"

namespace {

using zorvel_sim::TraceEntry;

TraceEntry query(double ms, int address) {
    TraceEntry e;
    e.timeMs = ms;
    e.kind = TraceEntry::Kind::Received;
    e.address = address;
    e.bytes = {static_cast<uint8_t>(address)};
    e.ninthBit = true;
    e.text = "query " + std::to_string(address);
    return e;
}

// Starts from a query so that kind, time and address match; the payload byte, the cleared ninth
// bit and the text set it apart.
TraceEntry ack(double ms, int address) {
    TraceEntry e = query(ms, address);
    e.bytes = {0x70};
    e.ninthBit = false;
    e.text = "ack " + std::to_string(address);
    return e;
}

// An answer whose first byte tells the answers of a case apart.
TraceEntry answer(double ms, int address, uint8_t first) {
    TraceEntry e;
    e.timeMs = ms;
    e.kind = TraceEntry::Kind::Answer;
    e.address = address;
    e.bytes = {first, 0, 0, 0, 0, 0, 0};
    return e;
}

std::vector<int> firstBytes(const std::vector<TraceEntry>& answers) {
    std::vector<int> out;
    for (const TraceEntry& e : answers) {
        // at() throws on an answer without bytes, which fails the test instead of reading past the
        // end.
        out.push_back(e.bytes.at(0));
    }
    return out;
}

struct Case {
    const char* what;
    std::vector<TraceEntry> trace;
    double fromMs;
    std::vector<int> read;  // first bytes of the answers of device 5 that the monitor read
};

TEST(AnswersRead, OnlyTheAnswersThatTheMonitorCanHaveRead) {
    // What follows an answer decides its fate. Asked again at 22 ms with no acknowledgement,
    // device 5 loses answer 1; with an acknowledgement at 1 ms, a repeat at 20 ms keeps both, and
    // so does an unacknowledged gap of 760 ms.
    const std::vector<Case> cases = {
        {"in time, polled again a pass later",
         {query(0, 5), answer(0, 5, 1), query(25, 6), answer(25, 6, 9), query(1400, 5),
          answer(1400, 5, 2), query(1425, 6)},
         0,
         {1, 2}},
        {"answered after the monitor's window: asked again at once, the first is purged",
         {query(0, 5), answer(0, 5, 1), query(22, 5), answer(22, 5, 2), query(50, 6)},
         0,
         {2}},
        {"late twice in a row",
         {query(0, 5), answer(0, 5, 1), query(21, 5), answer(21, 5, 2), query(45, 5),
          answer(45, 5, 3), ack(46, 5), query(60, 6)},
         0,
         {3}},
        {"query and its repeat read together: the first answer after both is the one read",
         {query(0, 5), answer(0, 5, 1), query(0, 5), answer(0, 5, 2), query(30, 6)},
         0,
         {1}},
        {"acknowledged, then asked again soon: the only device polled",
         {query(0, 5), answer(0, 5, 1), ack(1, 5), query(20, 5), answer(20, 5, 2), ack(21, 5)},
         0,
         {1, 2}},
        {"the only device polled, not acknowledged, next pass",
         {query(0, 5), answer(0, 5, 1), query(760, 5), answer(760, 5, 2), query(1520, 5)},
         0,
         {1, 2}},
        {"the last answer, not yet followed by anything", {query(0, 5), answer(0, 5, 1)}, 0, {1}},
        {"answers before the start are not counted",
         {query(0, 5), answer(0, 5, 1), query(30, 6), query(1400, 5), answer(1400, 5, 2)},
         100,
         {2}},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the remaining cases run after a mismatch, and the case's description
        // identifies the one that failed.
        EXPECT_EQ(firstBytes(soak::answersRead(c.trace, 5, c.fromMs)), c.read) << c.what;
    }
}

}  // namespace
