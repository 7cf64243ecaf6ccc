/*
 * Checks the parts of the monitor that can run inside the test itself, with no converter and no
 * child process: reading options from a command line and a configuration file, printing journal
 * entries and events, parsing typed commands and wording a failed open. The option tests go
 * through parse(), which hands back the status, the options and both output streams, and then
 * compare the options as text through describe(). ConfigFolder supplies real files, so it has to
 * outlive the parse that reads them. Printer tests write to a temporary stream and read it back
 * with linesOf(). Most tests are tables, where a new rule is covered by adding a row.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CliOptions.h"
#include "ConsoleCommand.h"
#include "HeadlessMonitor.h"
#include "KestravaVersion.h"
#include "LogPrinter.h"
#include "OpenFailureMessage.h"
#include "journal/Export.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/LoopLineEvent.h"

namespace kestrava_cli {
namespace {

using Kind = ConsoleCommand::Kind;

// What one parse left behind. An empty status means the command line was accepted and the run may
// go on; a number is the exit status to stop with, 0 after --help or --version and
// HeadlessMonitor::Failure after a bad option.
struct Parsed {
    std::optional<int> status;
    CliOptions options;
    std::string out;
    std::string err;
};

// Runs the parser as main would, with string streams in place of stdout and stderr. The list is
// taken by value because the program's name has to be put in front: {"--version"} becomes two
// arguments. The pointers are handed on as they are, so the strings behind them must live until
// the call returns.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kestrava-cli");
    Parsed parsed;
    std::ostringstream out;
    std::ostringstream err;
    parsed.status = parsed.options.parse(static_cast<int>(args.size()), args.data(), out, err);
    parsed.out = out.str();
    parsed.err = err.str();
    return parsed;
}

// Names a case in a failure message. The quotes keep an empty argument visible: {"--duration", ""}
// becomes '--duration' ''.
std::string joined(const std::vector<const char*>& args) {
    std::string text;
    for (const char* a : args) {
        // The separator depends on the text so far, not on an index. After one argument the text
        // holds at least its two quotes, so an empty first argument is still followed by a space.
        text += std::string(text.empty() ? "" : " ") + "'" + a + "'";
    }
    return text;
}

// Every field, so that a case names what it got wrong.
std::string describe(const CliOptions& o) {
    // The tables compare options through this text alone, so an option left out here can differ
    // without failing a case. Add a new option here together with its cases. Switches print as 0
    // or 1, and the seconds print with the stream's default of six significant digits, so 0.001
    // and 2.5 come out exactly.
    std::ostringstream text;
    text << "port=" << o.port << " extended=" << o.extended << " fastQuery=" << o.fastQuery
         << " autoResetAll=" << o.autoResetAll << " queryRepeat=" << o.queryRepeat
         << " printAnswers=" << o.printAnswers << " printCommands=" << o.printCommands
         << " duration=" << o.durationSeconds << " json=" << o.json << " journal=" << o.journal
         << " journalPath=" << o.journalPath << " journalDays=" << o.journalDays
         << " journalMegabytes=" << o.journalMegabytes << " configFile=" << o.configFile
         << " alertCommand=" << o.alertCommand << " alertTimeout=" << o.alertTimeoutSeconds;
    return text.str();
}

TEST(CliOptionsTest, GoodCommandLinesSetTheOptions) {
    // The defaults are those of the operator's program at its first start.
    CliOptions firstStart;
    // The port has no useful default and must be given, so it is the one field set by hand here.
    // The checks below pin the other values as literals; without them the first case would compare
    // the defaults with themselves and a changed default would pass.
    firstStart.port = "ttyUSB0";
    EXPECT_FALSE(firstStart.extended);
    EXPECT_TRUE(firstStart.fastQuery);
    EXPECT_TRUE(firstStart.autoResetAll);
    EXPECT_TRUE(firstStart.queryRepeat);
    EXPECT_FALSE(firstStart.printAnswers);
    EXPECT_FALSE(firstStart.printCommands);
    EXPECT_EQ(firstStart.durationSeconds, 0);
    EXPECT_FALSE(firstStart.json);
    EXPECT_TRUE(firstStart.journal);
    EXPECT_EQ(firstStart.journalPath, "");
    EXPECT_EQ(firstStart.journalDays, 365);
    EXPECT_EQ(firstStart.journalMegabytes, 1024);
    EXPECT_EQ(firstStart.alertCommand, "");
    EXPECT_EQ(firstStart.alertTimeoutSeconds, 10);

    // Holds values that differ from the defaults for the switches its command line gives, so an
    // option that is parsed but not stored shows up. The command line puts --port in the middle,
    // as the order of different options does not matter.
    CliOptions every;
    every.port = "/tmp/x";
    every.extended = true;
    every.fastQuery = false;
    every.autoResetAll = false;
    every.queryRepeat = false;
    every.printAnswers = true;
    every.printCommands = true;
    every.durationSeconds = 2.5;
    every.alertCommand = "/usr/local/bin/siren";
    every.alertTimeoutSeconds = 0.5;

    // This and the next three start as copies of firstStart and change just what their command
    // line sets, so a case also fails when an option disturbs a field it has no business with.
    // Here 1e-3 is read as 0.001 seconds.
    CliOptions standardShort = firstStart;
    standardShort.port = "/tmp/b";
    standardShort.durationSeconds = 0.001;

    CliOptions json = firstStart;
    json.port = "p";
    json.json = true;
    json.journalPath = "/var/lib/kestrava/j.sqlite";
    json.journalDays = 0;
    json.journalMegabytes = 5;

    CliOptions noJournal = firstStart;
    noJournal.port = "p";
    noJournal.journal = false;

    // The expected result when later values replace earlier ones: text replaces json, so json
    // stays false, and b.sqlite replaces a.sqlite. The days are given as 007, which shows that
    // leading zeros are accepted and give 7.
    CliOptions repeated = firstStart;
    repeated.port = "p";
    repeated.journalPath = "b.sqlite";
    repeated.journalDays = 7;
    repeated.journalMegabytes = 0;

    const std::pair<std::vector<const char*>, CliOptions> cases[] = {
        {{"--port", "ttyUSB0"}, firstStart},
        {{"--protocol", "extended", "--all-addresses", "--no-auto-reset", "--no-query-repeat",
          "--print-answers", "--print-commands", "--duration", "2.5", "--port", "/tmp/x",
          "--alert-command", "/usr/local/bin/siren", "--alert-timeout", "0.5"},
         every},
        // The last of a repeated option counts, and a value may follow an equals sign.
        {{"--port", "/tmp/a", "--protocol", "extended", "--protocol=standard", "--port=/tmp/b",
          "--duration", "1e-3"},
         standardShort},
        {{"--port", "p", "--format", "json", "--journal", "/var/lib/kestrava/j.sqlite",
          "--journal-days", "0", "--journal-megabytes", "5"},
         json},
        {{"--port", "p", "--no-journal", "--format", "text"}, noJournal},
        {{"--port", "p", "--format=json", "--format", "text", "--journal", "a.sqlite",
          "--journal=b.sqlite", "--journal-days", "007", "--journal-megabytes=0"},
         repeated},
    };
    // A good command line must also be silent: output on either stream would mix with the log
    // lines that the run prints later.
    for (const auto& [args, expected] : cases) {
        const Parsed parsed = parse(args);
        EXPECT_EQ(parsed.status, std::nullopt) << joined(args) << ": " << parsed.err;
        EXPECT_EQ(describe(parsed.options), describe(expected)) << joined(args);
        EXPECT_EQ(parsed.out + parsed.err, "") << joined(args);
    }
}

TEST(CliOptionsTest, BadCommandLinesExitWithOneAndSayWhyInOneLine) {
    // The second member is a part that the first line of stderr must contain. One row for an
    // option spells out the full reason and the others check just the quoted value, so rewording a
    // message touches few rows. The limit of 31536000 is 365 * 24 * 3600 seconds; the row with
    // 31536000.5 shows that half a second more is refused, not rounded down.
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {{}, "--port is required"},
        {{"--port"}, "--port"},
        {{"--port", "p", "--protocol", "fast"},
         "--protocol: takes standard or extended, not 'fast'"},
        {{"--port", "p", "--protocol"}, "--protocol"},
        {{"--port", "p", "--duration", "0"},
         "--duration: takes a positive number of seconds up to 31536000 (a year), not '0'"},
        {{"--port", "p", "--duration", "1e10"}, "not '1e10'"},
        {{"--port", "p", "--duration", "1e300"}, "not '1e300'"},
        {{"--port", "p", "--duration", "31536000.5"}, "not '31536000.5'"},
        {{"--port", "p", "--duration", "-1"}, "not '-1'"},
        {{"--port", "p", "--duration", "5s"}, "not '5s'"},
        {{"--port", "p", "--duration", "nan"}, "not 'nan'"},
        {{"--port", "p", "--duration", "inf"}, "not 'inf'"},
        {{"--port", "p", "--duration", ""}, "not ''"},
        {{"--port", "p", "--verbose"}, "--verbose"},
        {{"--port", "p", "--format", "xml"}, "--format: takes text or json, not 'xml'"},
        {{"--port", "p", "--format", "JSON"}, "not 'JSON'"},
        {{"--port", "p", "--format"}, "--format"},
        {{"--port", "p", "--journal"}, "--journal"},
        {{"--port", "p", "--journal", ""}, "--journal: takes a file name, not ''"},
        {{"--port", "p", "--no-journal", "--journal", "j.sqlite"}, "--no-journal"},
        {{"--port", "p", "--journal-days", "30", "--no-journal"}, "--no-journal"},
        {{"--port", "p", "--no-journal", "--journal-megabytes", "10"}, "--no-journal"},
        {{"--port", "p", "--journal-days", "-1"},
         "--journal-days: takes a whole number of days, not '-1'"},
        {{"--port", "p", "--journal-days", "1.5"}, "not '1.5'"},
        {{"--port", "p", "--journal-days", "1e3"}, "not '1e3'"},
        {{"--port", "p", "--journal-days", ""}, "not ''"},
        {{"--port", "p", "--journal-days", "1234567890"}, "not '1234567890'"},
        {{"--port", "p", "--journal-megabytes", "x"},
         "--journal-megabytes: takes a whole number of megabytes, not 'x'"},
        {{"--port", "p", "--journal-megabytes", "+5"}, "not '+5'"},
        {{"--port", "p", "ttyUSB1"}, "ttyUSB1"},
        {{"--port", "p", "--alert-command", ""}, "--alert-command: takes a program, not ''"},
        {{"--port", "p", "--alert-timeout", "0"},
         "--alert-timeout: takes a positive number of seconds up to 3600 (an hour), not '0'"},
        {{"--port", "p", "--alert-timeout", "1e10"}, "not '1e10'"},
        {{"--port", "p", "--alert-timeout", "1e16"}, "not '1e16'"},
        {{"--port", "p", "--alert-timeout", "1e300"}, "not '1e300'"},
        {{"--port", "p", "--alert-timeout", "3600.1"}, "not '3600.1'"},
        // An unknown option is named, also when --port is missing.
        {{"--bogus"}, "--bogus"},
        {{"--bogus", "--port", "p"}, "--bogus"},
        {{"--port", "p", "--alert-command"}, "--alert-command"},
    };
    for (const auto& [args, reason] : cases) {
        const Parsed parsed = parse(args);
        EXPECT_EQ(parsed.status, HeadlessMonitor::Failure) << joined(args);
        EXPECT_EQ(parsed.out, "") << joined(args);
        // The output must be exactly two lines: the reason, then the hint about --help. The end of
        // the first line is asserted, since with npos the later firstEnd + 1 would wrap round to 0
        // and the hint would be compared with the whole text.
        const std::string::size_type firstEnd = parsed.err.find('\n');
        ASSERT_NE(firstEnd, std::string::npos) << joined(args) << ": " << parsed.err;
        const std::string first = parsed.err.substr(0, firstEnd);
        // rfind with position 0 can match at the very start only, which makes it a test for a
        // prefix. The same idiom is used for the usage line and for the configuration file
        // messages.
        EXPECT_EQ(first.rfind("kestrava-cli: ", 0), 0u) << first;
        EXPECT_NE(first.find(reason), std::string::npos) << first;
        EXPECT_EQ(parsed.err.substr(firstEnd + 1), "Run with --help for more information.\n")
            << joined(args);
    }
}

// Help is also asked for after a complete and valid command line. The status must then be 0 and
// not empty, or the monitor would start instead of printing its help.
TEST(CliOptionsTest, HelpAndVersionAreWrittenToStdoutAndExitWithZero) {
    for (const std::vector<const char*>& args :
         {std::vector<const char*>{"--help"}, {"-h"}, {"--port", "p", "--help"}}) {
        const Parsed parsed = parse(args);
        EXPECT_EQ(parsed.status, 0) << joined(args);
        EXPECT_EQ(parsed.err, "") << joined(args);
        EXPECT_EQ(parsed.out.rfind("Usage: kestrava-cli --port PORT [options]\n", 0), 0u)
            << parsed.out;
        // A list of parts rather than the full text, so the help can be reworded or laid out anew.
        // The spaces around "ack" matter: without them the row would be satisfied by any longer
        // word that contains those letters.
        for (const char* part :
             {"--port PORT",
              "--protocol VARIANT",
              "--all-addresses",
              "--no-auto-reset",
              "--no-query-repeat",
              "--print-answers",
              "--print-commands",
              "--duration SECONDS",
              "--format FORMAT",
              "--journal FILE",
              "--no-journal",
              "--journal-days DAYS",
              "--journal-megabytes MB",
              "Brennor/Kestrava/journal.sqlite",
              "--version",
              "--config FILE",
              "--alert-command PROGRAM",
              "--alert-timeout SECONDS",
              "KESTRAVA_JOURNAL_ID",
              "  ack ",
              "Commands on stdin",
              "send VARIANT TARGET [FLAG...]",
              "Exit status: 0 after a normal stop, 1 for bad arguments, 2 when the port"}) {
            EXPECT_NE(parsed.out.find(part), std::string::npos) << part << " not in:\n"
                                                                << parsed.out;
        }
    }
    // The expected text is built from kestravaVersion, so a new version number needs no change
    // here, while an extra word or line in the output fails.
    const Parsed version = parse({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("kestrava-cli ") + kestravaVersion + "\n");
    EXPECT_EQ(version.err, "");
}

// A folder of configuration files that goes with the test.
class ConfigFolder {
public:
    // mkdtemp overwrites the six X characters in place, so the name must be a writable array and
    // not a pointer to a literal. It creates a fresh folder for each object, which keeps tests
    // that run at the same time apart. The result is copied into a string because the array ends
    // with the constructor.
    ConfigFolder() {
        char name[] = "/tmp/kestrava-cli-config-XXXXXX";
        folder = ::mkdtemp(name) ? name : "";
    }
    // Removal is in the destructor so that it also happens when an ASSERT returns early from a
    // test. The folder's content is unlinked without being opened, so the FIFO one test makes here
    // cannot block it.
    ~ConfigFolder() { std::filesystem::remove_all(folder); }

    // Returns the full path, ready to be passed to --config. Writing the same name again replaces
    // the earlier content.
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) {
        const std::string path = folder + "/" + name;
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file. The parser therefore finds the whole text. The mode is set
        // afterwards with chmod, because the mode of a newly created file is cut down by the
        // process's umask and a case needs exactly the bits it names.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
        return path;
    }

    std::string folder;
};

TEST(CliConfigTest, AFileSetsTheLongOptionsAndTheCommandLineWins) {
    ConfigFolder files;
    // Keys are the long option names without their dashes. An option that takes no value on the
    // command line is written as `= true` here, also the negative ones: no-auto-reset = true turns
    // autoResetAll off. The comment and the empty line must be skipped.
    const std::string every = files.write("every.conf", R"(# the site's monitor
port = ttyUSB0
protocol = extended

all-addresses = true
no-auto-reset = true
no-query-repeat = true
format = json
journal = /var/lib/kestrava/journal.sqlite
journal-days = 30
journal-megabytes = 64
alert-command = /usr/local/bin/siren
alert-timeout = 2.5
)");
    CliOptions fromFile;
    fromFile.port = "ttyUSB0";
    fromFile.extended = true;
    fromFile.fastQuery = false;
    fromFile.autoResetAll = false;
    fromFile.queryRepeat = false;
    fromFile.json = true;
    fromFile.journalPath = "/var/lib/kestrava/journal.sqlite";
    fromFile.journalDays = 30;
    fromFile.journalMegabytes = 64;
    fromFile.alertCommand = "/usr/local/bin/siren";
    fromFile.alertTimeoutSeconds = 2.5;
    // The path of the file is itself an option that describe() prints, so the expected options
    // must carry it or the comparison fails.
    fromFile.configFile = every;

    // Three settings come from the command line and the rest stay as the file has them. Two cases
    // lead here, with --config before and after the other options: the command line wins by its
    // kind, not by its position.
    CliOptions overridden = fromFile;
    overridden.port = "/dev/ttyUSB1";
    overridden.extended = false;
    overridden.journalDays = 7;

    // A secret the monitor does not know yet is refused only as an unknown key when the file
    // is its owner's alone: what keeps a secret out is the mode, whatever the key.
    const std::string empty = files.write("empty.conf", "# nothing set\n");
    CliOptions defaults;
    defaults.port = "p";
    defaults.configFile = empty;

    // The arguments are strings here because the paths are known only at run time. The loop below
    // collects pointers into them, which stay valid as the table outlives each parse.
    const std::pair<std::vector<std::string>, CliOptions> cases[] = {
        {{"--config", every}, fromFile},
        {{"--config=" + every, "--port", "/dev/ttyUSB1", "--protocol", "standard", "--journal-days",
          "7"},
         overridden},
        {{"--port", "/dev/ttyUSB1", "--protocol=standard", "--journal-days=7", "--config", every},
         overridden},
        {{"--config", empty, "--port", "p"}, defaults},
    };
    for (const auto& [args, expected] : cases) {
        std::vector<const char*> argv;
        for (const std::string& a : args) {
            argv.push_back(a.c_str());
        }
        const Parsed parsed = parse(argv);
        EXPECT_EQ(parsed.status, std::nullopt) << joined(argv) << ": " << parsed.err;
        EXPECT_EQ(describe(parsed.options), describe(expected)) << joined(argv);
        EXPECT_EQ(parsed.out + parsed.err, "") << joined(argv);
    }
}

// The package's example is what an installer copies as it is: it must start the service.
TEST(CliConfigTest, ThePackagesExampleIsAccepted) {
    // The port is given here, so the test does not depend on the one in the example. The journal's
    // path shows that the file was really read, as without it journalPath would be left empty.
    const Parsed parsed = parse({"--config", KESTRAVA_CONF_EXAMPLE, "--port", "/dev/ttyUSB0"});
    EXPECT_EQ(parsed.status, std::nullopt) << parsed.err;
    EXPECT_EQ(parsed.options.journalPath, "/var/lib/kestrava/journal.sqlite");
    EXPECT_FALSE(parsed.options.extended);
}

TEST(CliConfigTest, ABadFileStopsTheStartNamingTheFileTheLineAndWhatIsWrong) {
    ConfigFolder files;
    struct Case {
        std::string path;
        std::vector<std::string> more;  // on the command line after --config PATH
        std::string first;              // the first line of stderr, after "kestrava-cli: "
    };
    const std::string unknown =
        files.write("unknown.conf", "port = p\n# a comment\nspeed = 9600\n");
    // The spaces around the bad setting must not reach the message, which quotes 'fast' alone. The
    // valid journal-days line after it gives a second case something to replace from the command
    // line.
    const std::string badValue =
        files.write("bad.conf", "port = p\n\n  protocol = fast  \njournal-days = 3\n");
    const std::string badFlag = files.write("flag.conf", "port = p\nall-addresses = maybe\n");
    // The second value is also invalid, yet the repetition is what gets reported. Unlike the
    // command line, where the last of a repeated option counts, a file may set a key once.
    const std::string repeated =
        files.write("repeated.conf", "journal-days = 3\nport = p\njournal-days = x\n");
    const std::string section = files.write("section.conf", "port = p\n[serial]\nbaud = 1\n");
    const std::string withJournal = files.write("journal.conf", "port = p\njournal-days = 3\n");
    // No option of the monitor's is a secret: a key that looks like one is no option, whoever can
    // read the file, and is named as such rather than met with "chmod 600".
    const std::string secretOthers =
        files.write("others.conf", "port = p\nmqtt-password = x\n", 0604);
    const std::string secretOwn = files.write("own.conf", "port = p\nsite-password = x\n", 0600);
    const std::string help = files.write("help.conf", "port = p\nhelp = true\n");
    const std::string version = files.write("version.conf", "version = true\nport = p\n");
    const std::string config = files.write("config.conf", "port = p\n\nconfig = x\n");
    const std::string colon = files.write("colon.conf", "port = p\nprotocol: extended\n");
    // A key with leading dashes, and in the next file a key in quotes, is the same key as the
    // plain one. Both files therefore fail as a repeated protocol, with the line of the second
    // setting and that of the first, and neither spelling slips past the check for repetitions.
    const std::string dashes =
        files.write("dashes.conf", "protocol = standard\nport = p\n--protocol = extended\n");
    const std::string quotes =
        files.write("quotes.conf", "protocol = standard\n\"protocol\" = extended\nport = p\n");
    const std::string huge = files.write("huge.conf", "port = p\nduration = 1e300\n");
    const std::string fifo = files.folder + "/fifo.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The broker's settings, which the gateway would refuse later in other words and with no line.
    const std::string password = files.write("mqtt.password", "x\n", 0600);
    const std::string ca = files.write("ca.pem", "x\n");
    const std::string site =
        files.write("site.conf", "port = p\nmqtt = mqtt://127.0.0.1\nsite = building/7\n");
    // A TCP port has 16 bits, so 65535 is the highest and 70000 must be refused, not cut down to
    // 4464.
    const std::string brokerPort = files.write("port.conf", "port = p\nmqtt = mqtt://h:70000\n");
    const std::string caPlain =
        files.write("ca.conf", "mqtt = mqtt://h\nport = p\nmqtt-ca = " + ca + "\n");
    const std::string noUser = files.write(
        "user.conf", "mqtt = mqtt://h\nport = p\nmqtt-password-file = " + password + "\n");
    const std::string noBroker = files.write("broker.conf", "port = p\nsite = building-7\n");
    const std::string fifoPassword = files.write(
        "fifo-password.conf",
        "mqtt = mqtt://h\nmqtt-user = u\nport = p\nmqtt-password-file = " + fifo + "\n");
    // A message starts with the file and line of the setting at fault, even when the option it
    // conflicts with came from the command line, as with --no-journal. When the bad value itself
    // was typed, as with 'y', no file is named. The last row replaces the bad site with b7, so the
    // parse gets past it and meets the next conflict, mqtt without a journal.
    const Case cases[] = {
        {unknown, {}, unknown + ":3: unknown option 'speed'"},
        {badValue, {}, badValue + ":3: --protocol: takes standard or extended, not 'fast'"},
        // A value the command line replaces is never read.
        {badValue,
         {"--protocol", "extended", "--journal-days", "y"},
         "--journal-days: takes a whole number of days, not 'y'"},
        {badFlag, {}, badFlag + ":2: Could not convert: --all-addresses = maybe"},
        {repeated, {}, repeated + ":3: journal-days is set again (first on line 1)"},
        {section, {}, section + ":2: unknown section [serial]"},
        {withJournal,
         {"--no-journal"},
         withJournal + ":2: --no-journal: keeps no journal, so --journal-days has nothing to set"},
        {secretOthers, {}, secretOthers + ":2: unknown option 'mqtt-password'"},
        {secretOwn, {}, secretOwn + ":2: unknown option 'site-password'"},
        {help, {}, help + ":2: help cannot be set in a configuration file"},
        {version, {}, version + ":1: version cannot be set in a configuration file"},
        {config, {}, config + ":3: config cannot be set in a configuration file"},
        {colon,
         {},
         colon + ":2: 'protocol: extended' is no setting: write one `name = value` a line"},
        {dashes, {}, dashes + ":3: protocol is set again (first on line 1)"},
        {quotes, {}, quotes + ":2: protocol is set again (first on line 1)"},
        {huge, {}, huge + ":2: --duration: takes a positive number of seconds up to"},
        // A FIFO would hang the start, waiting for a writer.
        {fifo, {}, fifo + ": cannot be read: it is not a file"},
        {files.folder + "/missing.conf",
         {},
         files.folder + "/missing.conf: cannot be read: no such file"},
        {files.folder, {}, files.folder + ": cannot be read: it is not a file"},
        {site,
         {},
         site + ":3: --site: takes Latin letters, digits, - and _ only, as it is one level of "
                "every topic, not 'building/7'"},
        {brokerPort,
         {},
         brokerPort + ":2: --mqtt: takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
        {caPlain, {}, caPlain + ":3: --mqtt-ca: is for an mqtts:// broker only"},
        {noUser, {}, noUser + ":3: --mqtt-password-file: needs --mqtt-user"},
        {noBroker, {}, noBroker + ":2: --site: needs --mqtt URL, the broker to publish on"},
        {fifoPassword,
         {},
         fifoPassword + ":4: --mqtt-password-file: cannot be read: it is not a file"},
        {site,
         {"--no-journal", "--site", "b7"},
         site + ":2: --mqtt: publishes the journal, so it cannot go with --no-journal"},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"--config", c.path.c_str()};
        for (const std::string& a : c.more) {
            argv.push_back(a.c_str());
        }
        const Parsed parsed = parse(argv);
        EXPECT_EQ(parsed.status, HeadlessMonitor::Failure) << joined(argv);
        EXPECT_EQ(parsed.out, "") << joined(argv);
        const std::string first = parsed.err.substr(0, parsed.err.find('\n'));
        // Compared as a prefix, so a row may stop before the end of a long message, as those for
        // the duration and the broker's address do.
        EXPECT_EQ(first.rfind("kestrava-cli: " + c.first, 0), 0u) << first;
    }
}

// As some editors on Windows save UTF-8.
TEST(CliConfigTest, AByteOrderMarkIsTaken) {
    ConfigFolder files;
    // The option stands right after the mark on purpose: a mark that was not dropped would become
    // part of the first key and make it unknown. The escape \xBF ends before the p, which is no
    // hexadecimal digit; a key starting with a letter from a to f would be swallowed by it.
    const std::string path =
        files.write("bom.conf", "\xEF\xBB\xBFprotocol = extended\nport = ttyUSB3\n");
    CliOptions options;
    std::ostringstream out, err;
    const char* argv[] = {"kestrava-cli", "--config", path.c_str()};
    EXPECT_EQ(options.parse(3, argv, out, err), std::nullopt) << err.str();
    EXPECT_TRUE(options.extended);
    EXPECT_EQ(options.port, "ttyUSB3");
}

TEST(CliConfigTest, OnlyKeysEndingInPasswordAreSecrets) {
    for (const char* key : {"password", "mqtt-password", "mqtt.password", "site_password"}) {
        EXPECT_TRUE(isSecretKey(key)) << key;
    }
    // The word must be the end of the key. A key such as password-file holds the path of a file
    // and not the password, so it does not count.
    for (const char* key : {"", "passwords", "password-file", "journal", "pass"}) {
        EXPECT_FALSE(isSecretKey(key)) << key;
    }
}

TEST(CliOptionsTest, TheDefaultJournalIsTheWindowsInTheUsersDataFolder) {
    struct Case {
        const char* xdgDataHome;
        const char* home;
        std::string path;
    };
    // An empty XDG_DATA_HOME counts as unset, and a slash at the end of the home folder is not
    // doubled. The two values are passed in as arguments, so these rows do not depend on the
    // environment the test runs in.
    const Case cases[] = {
        {"/srv/data", "/home/ops", "/srv/data/Brennor/Kestrava/journal.sqlite"},
        {nullptr, "/home/ops", "/home/ops/.local/share/Brennor/Kestrava/journal.sqlite"},
        {"", "/home/ops/", "/home/ops/.local/share/Brennor/Kestrava/journal.sqlite"},
        // As Qt takes them: a relative XDG_DATA_HOME as it is, no home as the root.
        {"data", "/home/ops", "data/Brennor/Kestrava/journal.sqlite"},
        {nullptr, nullptr, "/.local/share/Brennor/Kestrava/journal.sqlite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defaultJournalPath(c.xdgDataHome, c.home), c.path)
            << (c.xdgDataHome ? c.xdgDataHome : "(unset)") << ", " << (c.home ? c.home : "(unset)");
    }
    // A given path is used as it is, with no folder put before it. The last check compares two
    // calls that find the default in the same way, so it holds wherever the test runs.
    CliOptions given;
    given.journalPath = "here.sqlite";
    EXPECT_EQ(given.journalFile(), "here.sqlite");
    EXPECT_EQ(CliOptions().journalFile(), defaultJournalPath());
}

// An entry as the journal would return it, with its fields agreeing with each other. The time is
// in milliseconds: 1797337045 whole seconds give the clock time in the line when read as UTC, and
// the remaining 259 ms are not in the text. Address 12, number 1 and state 6 are also the
// arguments of the loop events in the printer tests.
journal::Entry sampleEntry() {
    journal::Entry entry;
    entry.id = 41;
    entry.session = 3;
    entry.timeMs = 1797337045259;
    entry.address = 12;
    entry.kind = "loop";
    entry.number = 1;
    entry.state = 6;
    entry.text = "Шлейф 1 - пожар";
    entry.line = "[Tue Dec 15 12:17:25 2026] адрес 12: Шлейф 1 - пожар";
    return entry;
}

TEST(LogPrinterTest, AJsonLineIsTheJournalsExportWithNullsForWhatIsNotJournaled) {
    journal::Entry entry = sampleEntry();
    EXPECT_EQ(LogPrinter::jsonLine(entry), journal::jsonRecord(entry));

    // ordered_json keeps the keys in the order they were written, where plain json would sort
    // them. The comparison below thus also checks that both forms list their fields in the same
    // order.
    const auto journaled = nlohmann::ordered_json::parse(journal::jsonRecord(entry));
    // Zero marks an entry that has no row in the journal. The printed line must then have null for
    // the id and the session, and must keep both keys, so that a reader finds the same fields
    // either way.
    entry.id = 0;
    entry.session = 0;
    const std::string line = LogPrinter::jsonLine(entry);
    ASSERT_EQ(line.back(), '\n');
    // The first line break is the last character, so the record takes exactly one line and a
    // reader can split the output at line breaks.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const auto notJournaled = nlohmann::ordered_json::parse(line);
    // Asserted before the loop, which moves both iterators together but tests one of them for the
    // end. With fewer fields on the other side it would run past the end.
    ASSERT_EQ(notJournaled.size(), journaled.size());
    auto theirs = journaled.begin();
    for (auto mine = notJournaled.begin(); mine != notJournaled.end(); ++mine, ++theirs) {
        EXPECT_EQ(mine.key(), theirs.key());
        if (mine.key() == "id" || mine.key() == "session") {
            EXPECT_TRUE(mine.value().is_null()) << mine.key();
        } else {
            EXPECT_EQ(mine.value(), theirs.value()) << mine.key();
        }
    }
}

// What a printer wrote to its stream, line by line.
std::vector<std::string> linesOf(std::FILE* file) {
    // The same stream was just written to, and C requires a flush or a change of position before
    // it may be read. The rewind also goes back to the first line.
    std::fflush(file);
    std::rewind(file);
    std::vector<std::string> lines;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, file)) {
        std::string line = buffer;
        // Drops the line break that fgets keeps. This relies on printed lines ending with one and
        // fitting in the buffer: fgets takes at most 1023 characters at a time, so a longer line
        // would be split in two and lose a character at the split.
        line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(LogPrinterTest, InJsonTheRowsArePrintedAndTheEventsOnlyWatchForTheLoss) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    int lost = 0;
    // The first callback counts reports of the loss. Two disconnect events follow and the count
    // must be 1, as the owner should act on a loss once. The loop event before them must leave no
    // trace in the output, since in JSON the row from the journal already stands for it.
    LogPrinter printer(
        out, LogPrinter::Format::Json, [&] { ++lost; }, [] {});
    const journal::Entry entry = sampleEntry();
    printer.onLoopChanged(zorvel_system::LoopLineEvent(12, 1, 6));
    printer.printEntry(entry);
    const zorvel_system::SystemEvent loss("Нет связи с преобразователем USB-RS485");
    printer.onDisconnect(loss);
    printer.onDisconnect(loss);
    printer.printEntry(entry);  // silent after the loss, as the text is
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(printer.converterLost());
    // linesOf() has removed the line break, so it is cut from the expected record as well. A
    // single element shows that the event printed nothing and that the entry after the loss was
    // held back.
    EXPECT_EQ(linesOf(out), std::vector<std::string>{journal::jsonRecord(entry).substr(
                                0, journal::jsonRecord(entry).size() - 1)});
    std::fclose(out);

    std::FILE* text = std::tmpfile();
    ASSERT_NE(text, nullptr);
    // The roles are the other way round in text: the entry is ignored and the event prints itself.
    // If both printed, each change would appear twice. The expected line comes from the same event
    // object, so the test does not repeat its wording.
    LogPrinter textPrinter(
        text, LogPrinter::Format::Text, [] {}, [] {});
    const zorvel_system::LoopLineEvent fire(12, 1, 6);
    textPrinter.printEntry(entry);  // the text comes from the event itself
    textPrinter.onLoopChanged(fire);
    EXPECT_EQ(linesOf(text), std::vector<std::string>{fire.toString()});
    std::fclose(text);
}

struct LineCase {
    const char* line;
    Kind kind;
    std::vector<uint16_t> words;  // the frame a Send or Reset carries; empty: not checked
};

// Builds the expected frame with the protocol's own class. The row for "send standard 5 reset"
// spells out its words as numbers instead, so an error shared by the parser and this helper does
// not go unseen.
std::vector<uint16_t> standardFrame(unsigned address, std::vector<unsigned> bits) {
    zorvel_protocol::oldp::Command c(address);
    for (unsigned b : bits) {
        c.setFlagBit(b, true);
    }
    // The checksum must be computed after the last flag is set; computed earlier, it would belong
    // to a different frame and the comparison would fail.
    c.updateCrc();
    return c.words;
}

TEST(ConsoleCommandTest, LinesBecomeCommands) {
    zorvel_protocol::newp::Command ext(100);
    // This is the flag that cancel-alarm sets, though the two names differ. The calls up to the
    // checksum match the words of the "send extended 100" row one for one.
    ext.setDisableAutomatic(true);
    ext.setGroupCommand(3, true);
    ext.setLoop1Enable(true);
    ext.setLoop2Disable(true);
    ext.setOutputEnable(2, true);
    ext.setOutputDisable(8, true);
    ext.updateCrc();
    // Made without an address, which is the frame that the target "all" must produce.
    zorvel_protocol::newp::Command extAll;
    extAll.setLoop1Disable(true);
    extAll.setLoop2Enable(true);
    extAll.setReset(true);
    extAll.updateCrc();

    // The rows sit on the edges of the ranges. In the standard variant address 63 is accepted and
    // 64 refused; in the extended one 128 is refused. Bits and groups stop below 8, while outputs
    // count from 1 to 8, so out-on=0 and out-off=9 are both invalid. Flag names belong to one
    // variant: fire is refused in an extended frame and cancel-alarm in a standard one.
    const LineCase cases[] = {
        {"", Kind::None, {}},
        {"   ", Kind::None, {}},
        {"reset-all", Kind::ResetAll, {}},
        {"suspend", Kind::Suspend, {}},
        {" resume ", Kind::Resume, {}},
        {"stop", Kind::Stop, {}},
        {"start", Kind::Start, {}},
        {"quit", Kind::Quit, {}},
        {"ack", Kind::Ack, {}},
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
        {"ack 5", Kind::Invalid, {}},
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
        // Compares two truth values, so it works both ways: an invalid line must have an error
        // text to show, and a valid one must leave it empty.
        EXPECT_EQ(command.kind == Kind::Invalid, !command.error.empty()) << c.line;
        if (!c.words.empty()) {
            // The command has a frame for each variant, and the flag tells which one was filled
            // in. Looking at the other would compare a frame that the line never set.
            const auto& words =
                command.extended ? command.extendedCommand.words : command.standard.words;
            // The frames are compared as text first, since a failure then shows them readably. The
            // comparison of the raw words after it is the exact one.
            EXPECT_EQ(zorvel_system::EventCreator::bytesText(words),
                      zorvel_system::EventCreator::bytesText(c.words))
                << c.line;
            EXPECT_EQ(words, c.words) << c.line;
        }
    }
}

// A reset names no variant, so the second argument decides: address 100 is out of range in the
// standard one and valid in the extended one. A send names its own, and "send standard" stays
// standard even while the extended variant is in use.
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

// What is quoted of a typed line can neither flood the log nor work the terminal.
TEST(ConsoleCommandTest, QuotesAShortEscapedPartOfWhatWasTyped) {
    const std::string longWord(100, 'x');
    const std::string cyrillic = "сброс";
    struct Case {
        std::string typed;
        std::string quoted;
    };
    // Valid letters stay readable, while control characters and bytes that are not UTF-8 become \x
    // and two digits. A typed backslash is escaped too, as \x5c, so typed text cannot be mistaken
    // for an escape made here. The literals with 2J on a line of its own are split because 2 is a
    // hexadecimal digit and would otherwise be read as part of \x9b.
    const Case cases[] = {
        {"reboot", "reboot"},
        {cyrillic, cyrillic},
        {longWord, std::string(40, 'x') + "..."},
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {"a\\b", "a\\x5cb"},
        {"\xff\xfe", "\\xff\\xfe"},           // not UTF-8
        {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xd1\x81\xd1", "\xd1\x81\\xd1"},    // cut in the middle of a character
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b"
         "2J"},  // a C1 control character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kestrava_cli::quoted(c.typed), c.quoted) << c.typed;
    }
    // Forty characters, whatever their size in bytes.
    std::string many;
    // Each letter takes two bytes in UTF-8, so the text is 100 bytes long and the 40 characters
    // kept are its first 80 bytes. A limit counted in bytes would keep 20 letters.
    for (int i = 0; i < 50; ++i) {
        many += "ж";
    }
    EXPECT_EQ(kestrava_cli::quoted(many), many.substr(0, 80) + "...");
    // The parser must quote through the same function. The escape sequence comes after the
    // hundredth character, so the cut at 40 removes it, and the whole message can be compared.
    const ConsoleCommand command = ConsoleCommand::parse(longWord + "\x1b[2J", false);
    EXPECT_EQ(command.error, "unknown command '" + std::string(40, 'x') + "...' (see --help)");
}

TEST(OpenFailureMessageTest, SaysWhatToDo) {
    struct Case {
        rs485::OpenError error;
        std::string group;
        std::vector<std::string> mentions;
    };
    // With no group known the advice falls back to dialout; otherwise it names the group that was
    // found, here uucp, both in the reason and in the command to run.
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
        // Set for each case, though just the row about parity expects to see it. The path is set
        // the same way, while the name passed to the function is the short one, so the first row
        // shows that the message gives the full path.
        failure.dropped = "CMSPAR";
        const std::string text = openFailureMessage("ttyUSB7", failure);
        for (const std::string& part : c.mentions) {
            EXPECT_NE(text.find(part), std::string::npos) << part << " not in:\n" << text;
        }
    }
}

}  // namespace
}  // namespace kestrava_cli
