/*
 * Calls CmdThread objects directly in the test's own thread, against a simulated bus, and compares
 * what the listener recorded with frames the tests build themselves. No test starts a thread for a
 * command, so the records are read right after the call, without waiting. Two properties are told
 * apart throughout: what went out, and whether a device took it.
 */
#include "kestrava/CmdThread.h"

#include <gtest/gtest.h>

#include "SimulatedInstallation.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/SystemControl.h"

namespace kestrava::testing {
namespace {

using zorvel_protocol::newp::Command;
namespace oldp = zorvel_protocol::oldp;

// The control is declared last and so destroyed first, while the listener and the bus it uses
// still exist.
class CmdThreadTest : public ::testing::Test {
protected:
    CmdThreadTest() : bus({"3", "7", "12", "70", "80", "90"}) {
        control.setListener(&listener);
        control.setPrintCommands(true);
        EXPECT_TRUE(control.connect(bus.port()));
    }

    std::vector<Record> commands() const {
        std::vector<Record> out;
        for (const Record& r : listener.records()) {
            if (r.callback == "onCommand") {
                out.push_back(r);
            }
        }
        return out;
    }

    // Gives the expected text for a frame: its words in brackets, followed by " - OK" when a
    // device confirmed it.
    static std::string textOf(const rs485::AbstractFrame& frame, bool confirmed) {
        return "Отправка команды (" + zorvel_system::EventCreator::bytesText(frame.words) + ")" +
               (confirmed ? " - OK" : "");
    }

    SimulatedInstallation bus;
    TimedListener listener;
    zorvel_system::SystemControl control;
};

TEST_F(CmdThreadTest, ACommandToSeveralGoesOutOncePerAddressInListOrder) {
    // Address 55 is not in the list and must not appear among the sent commands; the list's
    // addresses replace it.
    Command command(55);
    command.setGroupCommand(2, true);
    command.setOutputEnable(4, true);
    CmdThread thread(&control, command, {90, 70, 80});
    command.setGroupCommand(5, true);  // the thread has its own copy
    thread();

    const std::vector<Record> sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    // Deliberately not ascending, so that sorting the targets would fail the test.
    const int order[] = {90, 70, 80};
    for (std::size_t i = 0; i < 3; ++i) {
        Command expected(static_cast<unsigned>(order[i]));
        expected.setGroupCommand(2, true);
        expected.setOutputEnable(4, true);
        // The texts match only if the check sum was worked out anew for each address.
        expected.updateCrc();
        EXPECT_EQ(sent[i].address, order[i]);
        EXPECT_EQ(sent[i].text, textOf(expected, true));
    }
    // Nothing else came between them, not even a poll.
    EXPECT_EQ(listener.callbacks(), std::vector<std::string>(3, "onCommand"));
}

TEST_F(CmdThreadTest, ACommandToOneGoesOutExactlyAsGiven) {
    oldp::Command command(3);
    command.setFire(true);
    command.updateCrc();
    // The sum still belongs to address 3. The text below matches the command as it stands, so a
    // single command must go out without its sum being renewed.
    command.setAddress(7);  // the check sum no longer fits
    CmdThread(&control, command)();

    const std::vector<Record> sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].address, 7);
    EXPECT_EQ(sent[0].text, textOf(command, false));
    // Neither device took a frame whose check sum is wrong.
    EXPECT_EQ(bus.sim.counters().commandsApplied[3], 0u);
    EXPECT_EQ(bus.sim.counters().commandsApplied[7], 0u);
}

TEST_F(CmdThreadTest, AStandardListIsConfirmedByTheDevicesThere) {
    oldp::Command command;
    command.setEnableOutputs(true);
    // No device has address 4: its command is still sent and recorded, but stays unconfirmed. The
    // command gets neither an address nor a check sum here, yet devices 3 and 7 apply it, so
    // sending to a list supplies both.
    CmdThread(&control, command, {3, 4, 7})();

    const std::vector<Record> sent = commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].confirmed);
    EXPECT_FALSE(sent[1].confirmed);
    EXPECT_TRUE(sent[2].confirmed);
    EXPECT_EQ(bus.sim.counters().commandsApplied[3], 1u);
    EXPECT_EQ(bus.sim.counters().commandsApplied[7], 1u);
}

TEST_F(CmdThreadTest, AnEmptyTargetListSendsNothing) {
    oldp::Command standard(3);
    standard.setReset(true);
    standard.updateCrc();
    Command extended(70);
    extended.setReset(true);
    extended.updateCrc();
    // An empty list differs from no list: these commands carry the addresses of present devices, 3
    // and 70, and would be applied if they were sent as single commands.
    CmdThread(&control, standard, {})();
    CmdThread(&control, extended, {})();
    // Without a control the call returns and sends nothing.
    CmdThread(nullptr, standard)();
    EXPECT_TRUE(listener.records().empty());
    EXPECT_EQ(bus.sim.counters().commandsApplied[3], 0u);
    EXPECT_EQ(bus.sim.counters().commandsApplied[70], 0u);
}

}  // namespace
}  // namespace kestrava::testing
