#include "CliOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <memory>
#include <utility>
#include <vector>

#include "BuildContents.h"
#include "ConsoleCommand.h"
#include "HeadlessMonitor.h"
#include "KestravaVersion.h"
#include "MqttOptions.h"
#include "RegularFile.h"
#include "command_line/CommandLine.h"

namespace kestrava_cli {

namespace {

const char* const kDescription =
    R"(Watches a «Зорвел» installation without a screen: opens the converter's serial port
(19200 baud), resets every address, polls, and writes every event to stdout as one line
of the operator's log (UTF-8, flushed per line). Every event is committed to the event
journal before its line is written.)";

const char* const kFooter = R"(Commands on stdin, one per line:
  reset-all               reset command to every polled device (every address of the
                          variant while polling is stopped; nothing while a search has
                          found no device yet)
  reset ADDRESS           reset command to one address
  suspend | resume        hold polling before its next poll, and let it go on
  stop | start            stop polling; start it anew (model cleared, every address reset)
  send VARIANT TARGET [FLAG...]
                          any command frame: VARIANT is standard or extended, TARGET an
                          address or `all` (as for reset-all), FLAGs are
                            standard: reset fire equipment outputs bit=N (N 0-7, any
                                      bit of the flag byte)
                            extended: reset cancel-alarm group=N (0-7) loop1-on loop1-off
                                      loop2-on loop2-off out-on=N out-off=N (N 1-8)
                          e.g.  send standard 5 reset
                                send extended all group=3 out-on=2
  ack                     acknowledge every active alarm: journaled (kind ack, with the
                          user's name), logged, and told to the alert command
  quit                    stop polling, close the port and exit
Errors in a command line are reported on stderr; the monitor goes on.

The journal is by default the window's, in the user's data folder:
  $XDG_DATA_HOME/Brennor/Kestrava/journal.sqlite (~/.local/share when XDG_DATA_HOME is
  unset). A journal that cannot be written never stops the monitor: it says so in the log,
  keeps the events in memory and tries again.
--format json writes each event as one JSON object per line with the journal's fields
(id, time_ms, time, session, address, kind, number, state, text, line); id and session are
null for an event that is not in the journal (--no-journal, or while it cannot be written).

--config FILE reads the long options from FILE, one `name = value` a line (# starts a
comment); the command line wins over it. A key ending in "password" is only taken from a
file that its owner alone can read.
--alert-command PROGRAM gets KESTRAVA_CLASS (fire, alarm, fault or none), KESTRAVA_KIND,
KESTRAVA_ADDRESS, KESTRAVA_TEXT, KESTRAVA_TIME and KESTRAVA_JOURNAL_ID; one runs at a time,
in order; a failure is logged as a system message and never holds polling.
Under systemd (NOTIFY_SOCKET set) the monitor reports its readiness and status and feeds
the watchdog while polls complete.

--reconnect keeps the monitor up when the converter is lost: after the loss it logs
"Ожидание преобразователя USB-RS485: PORT", watches for the port (udev's hotplug events,
the path itself, and a USB converter's serial number when it comes back under another
name), reopens it with the same options and starts polling anew, logging "Связь с
преобразователем USB-RS485 восстановлена" (journaled as kind reconnect). Meanwhile only
ack and quit are carried out.

SIGINT or SIGTERM or the end of --duration stop polling and close the port, also while
waiting for the converter.
Exit status: 0 after a normal stop, 1 for bad arguments, 2 when the port cannot be
opened (the reason on stderr), 3 when the converter was lost while polling (never with
--reconnect).)";

// The longest a run may be told to last, and an alert program to take: beyond them a number
// is a slip (1e10), and would overflow the clocks it is added to.
constexpr int kLongestDurationSeconds = 365 * 24 * 3600;
constexpr int kLongestAlertSeconds = 3600;

// A whole number of at most nine digits, so that it fits an int: "takes `what`, not '...'".
CLI::Validator wholeNumber(const std::string& what) {
    return CLI::Validator(
        [what](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.size() <= 9 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            return digits ? std::string() : "takes " + what + ", not '" + text + "'";
        },
        "");
}

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// A file the monitor reads later (a password, a certificate), looked at now so that the start
// fails with the option's file and line rather than half-way, and never reads the password
// here: it is read once, when the broker's settings are made. A FIFO would hang that read.
CLI::Validator readableFile() {
    return CLI::Validator(
        [](std::string& name) -> std::string {
            const auto file = readRegularFile(name, false);
            const std::string* failure = std::get_if<std::string>(&file);
            return failure ? *failure : std::string();
        },
        "");
}

// The broker's settings are checked by the gateway in the operator's language; here they are
// checked first, in the words of the other options and with the file's line.
void checkMqttValues(CLI::App& app) {
    app.get_option("--mqtt")->check(CLI::Validator(
        [](std::string& url) -> std::string {
            try {
                mqtt_gateway::parseBrokerUrl(url);
                return std::string();
            } catch (const mqtt_gateway::OptionsError&) {
                // The value is not quoted: it may hold a user and a password.
                return "takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT]: a host name or address "
                       "([...] for IPv6), a port from 1 to 65535, and no user, password or path "
                       "(--mqtt-user and --mqtt-password-file give those)";
            }
        },
        ""));
    app.get_option("--site")->check(CLI::Validator(
        [](std::string& site) -> std::string {
            return mqtt_gateway::isValidSiteName(site)
                       ? std::string()
                       : "takes Latin letters, digits, - and _ only, as it is one level of every "
                         "topic, not '" +
                             kestrava_cli::quoted(site) + "'";
        },
        ""));
    app.get_option("--mqtt-password-file")->check(readableFile());
    app.get_option("--mqtt-ca")->check(readableFile());
}

// What the broker's settings say together, once every value is in.
void checkMqttTogether(const CLI::App& app, const mqtt_gateway::GatewaySettings& mqtt,
                       bool noJournal) {
    if (mqtt.url.empty()) {
        for (const char* name :
             {"--site", "--mqtt-user", "--mqtt-password-file", "--mqtt-ca", "--mqtt-commands"}) {
            if (app.get_option(name)->count() > 0) {
                throw CLI::ValidationError(name, "needs --mqtt URL, the broker to publish on");
            }
        }
        return;
    }
    if (noJournal) {
        throw CLI::ValidationError("--mqtt",
                                   "publishes the journal, so it cannot go with --no-journal");
    }
    if (!mqtt.caFile.empty() && mqtt.url.rfind("mqtts://", 0) != 0) {
        throw CLI::ValidationError("--mqtt-ca",
                                   "is for an mqtts:// broker only: write --mqtt as mqtts://HOST "
                                   "or leave --mqtt-ca out");
    }
    if (mqtt.user.empty()) {
        if (!mqtt.passwordFile.empty()) {
            throw CLI::ValidationError("--mqtt-password-file",
                                       "needs --mqtt-user: a broker takes a password only with "
                                       "a user name");
        }
        // Only whether it is set: the password itself is read once, with the other settings.
        const char* password = std::getenv("KESTRAVA_MQTT_PASSWORD");
        if (password && *password) {
            throw CLI::ValidationError("--mqtt-user",
                                       "is needed: KESTRAVA_MQTT_PASSWORD is set, and a broker "
                                       "takes a password only with a user name");
        }
    }
}

// The configuration file as read before CLI11 reads it again: CLI11 says which key or option is
// wrong but not where, and the operator of a service needs the line.
class ConfigFile {
public:
    // The file given to --config on the command line, if any.
    static std::optional<std::string> named(int argc, const char* const* argv) {
        std::optional<std::string> path;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--config" && i + 1 < argc) {
                path = argv[++i];
            } else if (arg.rfind("--config=", 0) == 0) {
                path = arg.substr(9);
            }
        }
        return path;
    }

    // What keeps the file from being used, or nothing.
    std::optional<std::string> read(const std::string& name) {
        path = name;
        auto file = readRegularFile(name, true);
        if (const std::string* failure = std::get_if<std::string>(&file)) {
            return name + ": " + *failure;
        }
        std::string& text = std::get<RegularFile>(file).text;
        if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
            text.erase(0, kByteOrderMark.size());
        }
        index(text);
        for (const auto& [key, line] : keys) {
            // What the command line alone can do; CLI11 would act on it or say nothing of where.
            for (const char* own : {"help", "h", "version", "config"}) {
                if (key == own) {
                    return where(line) + key + " cannot be set in a configuration file";
                }
            }
            if (key.find_first_of(": \t") != std::string::npos) {
                return where(line) + "'" + kestrava_cli::quoted(key) +
                       "' is no setting: write one `name = value` a line";
            }
        }
        // CLI11 would take the first and pass over the rest in silence; an operator who edits
        // the line further down would wonder why nothing changes.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (keys[j].first == keys[i].first) {
                    return where(keys[i].second) + keys[i].first + " is set again (first on line " +
                           std::to_string(keys[j].second) + ")";
                }
            }
        }
        mode = std::get<RegularFile>(file).mode;
        return std::nullopt;
    }

    // Before CLI11 takes any value, so that a secret is never taken from a file that others can
    // read; a key that is no option is left to CLI11, which names it.
    std::optional<std::string> checkSecrets(const CLI::App& app) const {
        if ((mode & 077) == 0) {
            return std::nullopt;
        }
        for (const auto& [key, line] : keys) {
            if (isSecretKey(key) && app.get_option_no_throw("--" + key) != nullptr) {
                char text[8];
                std::snprintf(text, sizeof text, "%04o", mode & 07777);
                return where(line) + key +
                       " is a secret, but others than the file's owner can read the file (mode " +
                       text + "); make it readable by its owner only (chmod 600)";
            }
        }
        return std::nullopt;
    }

    // CLI11's message about a bad option, with the file and the line when the value came from
    // the file: an unknown key is named by CLI11's ConfigError; a bad value by the option's
    // name, which came from the file if the command line did not give it.
    std::string locate(const CLI::Error& error, int argc, const char* const* argv) const {
        const std::string what = error.what();
        const std::string unknown = "INI was not able to parse ";
        if (dynamic_cast<const CLI::ConfigError*>(&error) && what.rfind(unknown, 0) == 0) {
            const std::string key = what.substr(unknown.size());
            // CLI11 names a section it has no subcommand for by its opening marker.
            const std::string opening = ".++";
            if (key.size() > opening.size() &&
                key.compare(key.size() - opening.size(), opening.size(), opening) == 0) {
                return where(lineOf(key)) + "unknown section [" +
                       key.substr(0, key.size() - opening.size()) + "]";
            }
            return where(lineOf(key)) + "unknown option '" + key + "'";
        }
        for (std::size_t at = what.find("--"); at != std::string::npos;
             at = what.find("--", at + 2)) {
            std::size_t end = at + 2;
            while (end < what.size() &&
                   (std::isalnum(static_cast<unsigned char>(what[end])) || what[end] == '-')) {
                ++end;
            }
            const std::string option = what.substr(at, end - at);
            const int line = lineOf(option.substr(2));
            if (line > 0 && !onCommandLine(option, argc, argv)) {
                return where(line) + what;
            }
        }
        return what;
    }

private:
    void index(const std::string& text) {
        std::string section;
        int number = 0;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string line = trimmed(text.substr(start, end - start));
            start = end + 1;
            ++number;
            if (line.empty() || line[0] == '#' || line[0] == ';') {
                continue;
            }
            if (line.front() == '[' && line.back() == ']') {
                section = trimmed(line.substr(1, line.size() - 2));
                section = section.empty() || section == "default" ? "" : section + ".";
                keys.emplace_back(section + "++", number);
                continue;
            }
            // As CLI11 reads a key: quoted, or written as the option with its dashes.
            std::string key = trimmed(line.substr(0, line.find('=')));
            if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') &&
                key.back() == key.front()) {
                key = key.substr(1, key.size() - 2);
            }
            if (key.rfind("--", 0) == 0) {
                key.erase(0, 2);
            }
            keys.emplace_back(section + key, number);
        }
    }

    static std::string trimmed(const std::string& text) {
        const std::size_t first = text.find_first_not_of(" \t\r");
        const std::size_t last = text.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }

    static bool onCommandLine(const std::string& option, int argc, const char* const* argv) {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == option || arg.rfind(option + "=", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // The line that sets the key (only one may); 0 for none.
    int lineOf(const std::string& key) const {
        for (const auto& [name, number] : keys) {
            if (name == key) {
                return number;
            }
        }
        return 0;
    }

    std::string where(int line) const {
        return path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": ";
    }

    std::string path;
    unsigned mode = 0;
    std::vector<std::pair<std::string, int>> keys;  // in the order of the file, with the line
};

// CLI11's reader of the file, which takes a file saved with a byte order mark (as some editors
// on Windows save UTF-8) as it takes any other.
class ConfigWithoutByteOrderMark : public CLI::ConfigINI {
public:
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
        char start[3] = {};
        input.read(start, 3);
        if (!(input.gcount() == 3 && std::string(start, 3) == kByteOrderMark)) {
            input.clear();
            input.seekg(0);
        }
        return CLI::ConfigINI::from_config(input);
    }
};

// What the build leaves out, said once in --help and --version: "" when it has everything.
std::string leftOutNote() {
    const std::vector<PartNotInBuild>& parts = partsNotInBuild();
    if (parts.empty()) {
        return std::string();
    }
    std::string note = "This build leaves out ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        note += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i].what;
    }
    return note + "; their options are refused, and no journal is kept.";
}

// The options of what the build leaves out are refused before their values are looked at: a
// value's own check (a broker's URL) would otherwise speak first of what cannot be had at all.
void refuseLeftOut(CLI::App& app) {
    for (const PartNotInBuild& part : partsNotInBuild()) {
        for (const std::string& name : part.options) {
            CLI::Option* option = app.get_option(name);
            option->description(option->get_description() + " (not in this build)");
            option->transform(CLI::Validator(
                [what = part.what](std::string&) { return "not in this build: " + what; }, ""));
        }
    }
}

bool inBuild(const std::string& option) {
    for (const PartNotInBuild& part : partsNotInBuild()) {
        for (const std::string& name : part.options) {
            if (name == option) {
                return false;
            }
        }
    }
    return true;
}

// The same for a flag, which has no value to check: said once every option is in.
void checkLeftOut(const CLI::App& app) {
    for (const PartNotInBuild& part : partsNotInBuild()) {
        for (const std::string& name : part.options) {
            if (app.get_option(name)->count() > 0) {
                throw CLI::ValidationError(name, "not in this build: " + part.what);
            }
        }
    }
}

}  // namespace

bool isSecretKey(const std::string& key) {
    const std::string end = "password";
    return key.size() >= end.size() && key.compare(key.size() - end.size(), end.size(), end) == 0;
}

std::optional<int> CliOptions::parse(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
    const std::string leftOut = leftOutNote();
    command_line::CommandLine line("kestrava-cli",
                                   leftOut.empty() ? kDescription : kDescription + ("\n" + leftOut),
                                   HeadlessMonitor::Failure);
    line.setSynopsis("kestrava-cli --port PORT [options]");
    line.addVersion();
    CLI::App& app = line.app();
    if (!leftOut.empty()) {
        app.set_version_flag("--version",
                             std::string("kestrava-cli ") + kestravaVersion + "\n" + leftOut,
                             "print the name and version and exit");
    }
    app.footer(kFooter);
    ConfigFile config;
    if (const std::optional<std::string> path = ConfigFile::named(argc, argv)) {
        if (const std::optional<std::string> failure = config.read(*path)) {
            err << "kestrava-cli: " << *failure << "\n";
            return HeadlessMonitor::Failure;
        }
    }
    app.set_config("--config", "", "read the options from FILE (the command line wins over it)")
        ->type_name("FILE");
    app.allow_config_extras(CLI::config_extras_mode::error);
    app.config_formatter(std::make_shared<ConfigWithoutByteOrderMark>());
    app.failure_message([&](const CLI::App* app, const CLI::Error& e) {
        return app->get_name() + ": " + config.locate(e, argc, argv) +
               "\nRun with --help for more information.\n";
    });
    // Required, but said in the callback: CLI11 checks a required option before it looks for
    // arguments it does not know, and "--port is required" is no answer to a misspelt option.
    CLI::Option* portOption =
        app.add_option("--port", port,
                       "the converter's serial port: ttyUSB0, /dev/ttyUSB0 or any path (required)")
            ->type_name("PORT");
    std::string protocol = "standard";
    app.add_option("--protocol", protocol,
                   "standard (addresses 0-63, the default) or extended (0-127)")
        ->type_name("VARIANT")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text == "standard" || text == "extended"
                           ? std::string()
                           : "takes standard or extended, not '" + text + "'";
            },
            ""));
    bool allAddresses = false;
    bool noAutoReset = false;
    bool noQueryRepeat = false;
    app.add_flag("--all-addresses", allAddresses,
                 "poll every address, not only the devices found by the search");
    app.add_flag("--no-auto-reset", noAutoReset,
                 "do not reset the whole system when a device reports a reset");
    app.add_flag("--no-query-repeat", noQueryRepeat,
                 "report a device lost at its first missing answer");
    app.add_flag("--print-answers", printAnswers, "log every full-size answer as bytes");
    app.add_flag("--print-commands", printCommands, "log the bytes of every command sent");
    app.add_flag("--reconnect", reconnect,
                 "when the converter is lost, wait for it to come back and poll again "
                 "instead of exiting with status 3");
    app.add_option("--duration", durationSeconds,
                   "stop after this time (default: run until stopped)")
        ->type_name("SECONDS")
        ->check(command_line::number([](double s) { return s > 0 && s <= kLongestDurationSeconds; },
                                     "a positive number of seconds up to " +
                                         std::to_string(kLongestDurationSeconds) + " (a year)"));
    std::string formatName = "text";
    app.add_option("--format", formatName,
                   "text (the log lines, the default) or json (one object per event)")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text == "text" || text == "json" ? std::string()
                                                        : "takes text or json, not '" + text + "'";
            },
            ""));
    bool noJournal = false;
    app.add_flag("--no-journal", noJournal, "keep no journal: the events go to stdout only");
    const std::vector<CLI::Option*> journalOptions = {
        app.add_option("--journal", journalPath, "the journal file (default: the window's)")
            ->type_name("FILE")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    return text.empty() ? "takes a file name, not ''" : std::string();
                },
                "")),
        app.add_option("--journal-days", journalDays,
                       "keep events this many days (365; 0: no limit)")
            ->type_name("DAYS")
            ->check(wholeNumber("a whole number of days")),
        app.add_option("--journal-megabytes", journalMegabytes,
                       "keep the journal this small, oldest out first (1024; 0: no limit)")
            ->type_name("MB")
            ->check(wholeNumber("a whole number of megabytes")),
    };
    app.add_option("--alert-command", alertCommand,
                   "run PROGRAM (not through a shell) for every fire, alarm and fault, and for "
                   "each acknowledgement, with the event in KESTRAVA_* variables")
        ->type_name("PROGRAM")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text.empty() ? "takes a program, not ''" : std::string();
            },
            ""));
    app.add_option("--alert-timeout", alertTimeoutSeconds,
                   "end the alert program after this time (default 10)")
        ->type_name("SECONDS")
        ->check(command_line::number([](double s) { return s > 0 && s <= kLongestAlertSeconds; },
                                     "a positive number of seconds up to " +
                                         std::to_string(kLongestAlertSeconds) + " (an hour)"));
    addMqttOptions(app, mqtt);
    checkMqttValues(app);
    refuseLeftOut(app);
    if (const std::optional<std::string> failure = config.checkSecrets(app)) {
        err << "kestrava-cli: " << *failure << "\n";
        return HeadlessMonitor::Failure;
    }
    // Said here rather than with CLI11's `excludes`, which would crowd the help.
    app.callback([&] {
        checkLeftOut(app);
        if (portOption->count() == 0) {
            throw CLI::RequiredError("--port");
        }
        for (const CLI::Option* option : journalOptions) {
            if (noJournal && option->count() > 0) {
                throw CLI::ValidationError(
                    "--no-journal",
                    "keeps no journal, so " + option->get_name() + " has nothing to set");
            }
        }
        checkMqttTogether(app, mqtt, noJournal);
    });

    if (const std::optional<int> status = line.parse(argc, argv, out, err)) {
        return status;
    }
    if (const CLI::Option* file = app.get_config_ptr(); file && file->count() > 0) {
        configFile = file->as<std::string>();
    }
    extended = protocol == "extended";
    fastQuery = !allAddresses;
    autoResetAll = !noAutoReset;
    queryRepeat = !noQueryRepeat;
    json = formatName == "json";
    journal = !noJournal && inBuild("--journal");
    return std::nullopt;
}

std::string CliOptions::journalFile() const {
    return journalPath.empty() ? defaultJournalPath() : journalPath;
}

std::string defaultJournalPath() {
    return defaultJournalPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

std::string defaultJournalPath(const char* xdgDataHome, const char* home) {
    // As Qt's GenericDataLocation reads them, which the window's folder is made from: a set
    // XDG_DATA_HOME is taken as it is; without HOME, the home is the root.
    std::string data;
    if (xdgDataHome && *xdgDataHome) {
        data = xdgDataHome;
    } else {
        std::string homeFolder = home ? home : "";
        while (!homeFolder.empty() && homeFolder.back() == '/') {
            homeFolder.pop_back();
        }
        data = homeFolder + "/.local/share";
    }
    return data + "/Brennor/Kestrava/journal.sqlite";
}

}  // namespace kestrava_cli
