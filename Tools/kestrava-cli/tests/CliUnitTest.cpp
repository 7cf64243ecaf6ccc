#include <gtest/gtest.h>

#include <vector>

#include "CliOptions.h"
#include "ConsoleCommand.h"
#include "OpenFailureMessage.h"
#include "zorvel_system/EventCreator.h"

namespace kestrava_cli {
namespace {

using Kind = ConsoleCommand::Kind;

bool parse(std::vector<const char*> args, CliOptions& options, std::string& error) {
    args.insert(args.begin(), "kestrava-cli");
    return options.parse(static_cast<int>(args.size()), args.data(), error);
}

TEST(CliOptionsTest, DefaultsAreThoseOfAFirstStart) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--port", "ttyUSB0"}, options, error)) << error;
    EXPECT_EQ(options.port, "ttyUSB0");
    EXPECT_FALSE(options.extended);
    EXPECT_TRUE(options.fastQuery);
    EXPECT_TRUE(options.autoResetAll);
    EXPECT_TRUE(options.queryRepeat);
    EXPECT_FALSE(options.printAnswers);
    EXPECT_FALSE(options.printCommands);
    EXPECT_EQ(options.durationSeconds, 0);
}

TEST(CliOptionsTest, EveryOptionIsTaken) {
    CliOptions options;
    std::string error;
    ASSERT_TRUE(
        parse({"--protocol", "extended", "--all-addresses", "--no-auto-reset", "--no-query-repeat",
               "--print-answers", "--print-commands", "--duration", "2.5", "--port", "/tmp/x"},
              options, error))
        << error;
    EXPECT_EQ(options.port, "/tmp/x");
    EXPECT_TRUE(options.extended);
    EXPECT_FALSE(options.fastQuery);
    EXPECT_FALSE(options.autoResetAll);
    EXPECT_FALSE(options.queryRepeat);
    EXPECT_TRUE(options.printAnswers);
    EXPECT_TRUE(options.printCommands);
    EXPECT_DOUBLE_EQ(options.durationSeconds, 2.5);
}

TEST(CliOptionsTest, BadArgumentsAreRefusedWithAReason) {
    const std::vector<std::vector<const char*>> cases = {
        {},
        {"--port"},
        {"--port", "p", "--protocol", "fast"},
        {"--port", "p", "--duration", "0"},
        {"--port", "p", "--duration", "-1"},
        {"--port", "p", "--duration", "5s"},
        {"--port", "p", "--duration", "nan"},
        {"--port", "p", "--verbose"},
    };
    for (const auto& args : cases) {
        CliOptions options;
        std::string error;
        EXPECT_FALSE(parse(args, options, error)) << (args.empty() ? "" : args.back());
        EXPECT_FALSE(error.empty());
    }
    CliOptions options;
    std::string error;
    EXPECT_TRUE(parse({"--help"}, options, error));
    EXPECT_TRUE(options.help);
}

struct LineCase {
    const char* line;
    Kind kind;
    std::vector<uint16_t> words;  // the frame a Send or Reset carries; empty: not checked
};

std::vector<uint16_t> standardFrame(unsigned address, std::vector<unsigned> bits) {
    zorvel_protocol::oldp::Command c(address);
    for (unsigned b : bits) {
        c.setFlagBit(b, true);
    }
    c.updateCrc();
    return c.words;
}

TEST(ConsoleCommandTest, LinesBecomeCommands) {
    zorvel_protocol::newp::Command ext(100);
    ext.setDisableAutomatic(true);
    ext.setGroupCommand(3, true);
    ext.setLoop1Enable(true);
    ext.setLoop2Disable(true);
    ext.setOutputEnable(2, true);
    ext.setOutputDisable(8, true);
    ext.updateCrc();
    zorvel_protocol::newp::Command extAll;
    extAll.setLoop1Disable(true);
    extAll.setLoop2Enable(true);
    extAll.setReset(true);
    extAll.updateCrc();

    const LineCase cases[] = {
        {"", Kind::None, {}},
        {"   ", Kind::None, {}},
        {"reset-all", Kind::ResetAll, {}},
        {"suspend", Kind::Suspend, {}},
        {" resume ", Kind::Resume, {}},
        {"stop", Kind::Stop, {}},
        {"start", Kind::Start, {}},
        {"quit", Kind::Quit, {}},
        {"reset 5", Kind::Reset, {}},
        {"reset 63", Kind::Reset, {}},
        {"send standard 5 reset", Kind::Send, {0x1C5, 0x001, 0x093, 0x020}},
        {"send standard 63 fire equipment outputs", Kind::Send, standardFrame(63, {1, 3, 6})},
        {"send standard 0 bit=2 bit=4 bit=5 bit=7", Kind::Send, standardFrame(0, {2, 4, 5, 7})},
        {"send extended 100 cancel-alarm group=3 loop1-on loop2-off out-on=2 out-off=8", Kind::Send,
         ext.words},
        {"send extended all loop1-off loop2-on reset", Kind::Send, extAll.words},
        // Refused, never sent to some other address.
        {"reset 64", Kind::Invalid, {}},
        {"reset", Kind::Invalid, {}},
        {"reset five", Kind::Invalid, {}},
        {"reset-all now", Kind::Invalid, {}},
        {"send standard 64 reset", Kind::Invalid, {}},
        {"send extended 128 reset", Kind::Invalid, {}},
        {"send extended -1 reset", Kind::Invalid, {}},
        {"send standard 5 cancel-alarm", Kind::Invalid, {}},
        {"send standard 5 bit=8", Kind::Invalid, {}},
        {"send extended 5 group=8", Kind::Invalid, {}},
        {"send extended 5 out-on=0", Kind::Invalid, {}},
        {"send extended 5 out-off=9", Kind::Invalid, {}},
        {"send extended 5 fire", Kind::Invalid, {}},
        {"send newp 5", Kind::Invalid, {}},
        {"send standard", Kind::Invalid, {}},
        {"reboot", Kind::Invalid, {}},
    };
    for (const LineCase& c : cases) {
        const ConsoleCommand command = ConsoleCommand::parse(c.line, false);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        EXPECT_EQ(command.kind == Kind::Invalid, !command.error.empty()) << c.line;
        if (!c.words.empty()) {
            const auto& words =
                command.extended ? command.extendedCommand.words : command.standard.words;
            EXPECT_EQ(zorvel_system::EventCreator::bytesText(words),
                      zorvel_system::EventCreator::bytesText(c.words))
                << c.line;
            EXPECT_EQ(words, c.words) << c.line;
        }
    }
}

TEST(ConsoleCommandTest, AResetFollowsTheVariantInUse) {
    EXPECT_EQ(ConsoleCommand::parse("reset 100", false).kind, Kind::Invalid);
    const ConsoleCommand extended = ConsoleCommand::parse("reset 100", true);
    EXPECT_EQ(extended.kind, Kind::Reset);
    EXPECT_TRUE(extended.extended);
    EXPECT_EQ(extended.address, 100);
    const ConsoleCommand all = ConsoleCommand::parse("send standard all fire", true);
    EXPECT_TRUE(all.toAll);
    EXPECT_FALSE(all.extended);
}

TEST(OpenFailureMessageTest, SaysWhatToDo) {
    struct Case {
        rs485::OpenError error;
        std::string group;
        std::vector<std::string> mentions;
    };
    const Case cases[] = {
        {rs485::OpenError::NoSuchPort, "", {"/dev/ttyUSB7", "plugged in", "ls /dev/ttyUSB*"}},
        {rs485::OpenError::PermissionDenied,
         "uucp",
         {"group uucp", "sudo usermod -aG uucp $USER", "log out"}},
        {rs485::OpenError::PermissionDenied, "", {"sudo usermod -aG dialout $USER"}},
        {rs485::OpenError::Busy, "", {"busy", "Another program"}},
        {rs485::OpenError::NotSerialPort, "", {"not a serial port"}},
        {rs485::OpenError::ParityNotSupported,
         "",
         {"driver does not support mark/space parity: it dropped CMSPAR", "FTDI",
          "CP210x (not CP2101)", "CH340", "PL2303"}},
    };
    for (const Case& c : cases) {
        rs485::OpenFailure failure;
        failure.error = c.error;
        failure.path = "/dev/ttyUSB7";
        failure.group = c.group;
        failure.dropped = "CMSPAR";
        const std::string text = openFailureMessage("ttyUSB7", failure);
        for (const std::string& part : c.mentions) {
            EXPECT_NE(text.find(part), std::string::npos) << part << " not in:\n" << text;
        }
    }
}

}  // namespace
}  // namespace kestrava_cli
