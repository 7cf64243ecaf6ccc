/*
 * Wraps a CLI11 parser to give command-line programs one layout of help, one wording of errors and
 * one exit status for bad arguments. The constructor installs the Formatter; a program then adds
 * its options, and if it wants a synopsis or a version flag, sets them before parse(). parse()
 * returns no value when the program should go on, otherwise the status to exit with. number()
 * stands apart and builds a check for numeric option text.
 */
#include "command_line/CommandLine.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "KestravaVersion.h"

namespace command_line {

namespace {

// The usage line comes first, as in every Unix program's help, and may be written by hand where
// the generated one would not say which option is needed.
class Formatter : public CLI::Formatter {
public:
    std::string synopsis;

    std::string make_usage(const CLI::App* app, std::string name) const override {
        if (synopsis.empty()) {
            return CLI::Formatter::make_usage(app, std::move(name));
        }
        return get_label("Usage") + ": " + synopsis + "\n";
    }

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        std::string text = make_usage(app, std::move(name));
        const std::string description = make_description(app);
        if (!description.empty()) {
            text += "\n" + description;
        }
        text += make_positionals(app);
        text += make_groups(app, mode);
        const std::string footer = make_footer(app);
        if (!footer.empty()) {
            text += "\n" + footer;
        }
        return text;
    }
};

}  // namespace

CommandLine::CommandLine(std::string name, std::string description, int failureStatus)
    : app_(std::move(description), std::move(name)), failureStatus_(failureStatus) {
    app_.formatter(std::make_shared<Formatter>());
    app_.set_help_flag("-h,--help", "print this help and exit");
    // An option given twice takes its last value instead of being an error. Defaults apply to
    // options added afterwards, so this is set before a program adds its own.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_.failure_message([](const CLI::App* app, const CLI::Error& e) {
        return app->get_name() + ": " + e.what() + "\nRun with --help for more information.\n";
    });
}

void CommandLine::setSynopsis(std::string synopsis) {
    // The cast relies on the constructor having installed this Formatter; another formatter type
    // must not be put in its place.
    std::static_pointer_cast<Formatter>(app_.get_formatter())->synopsis = std::move(synopsis);
}

void CommandLine::addVersion() {
    app_.set_version_flag("--version", app_.get_name() + " " + kestravaVersion,
                          "print the name and version and exit");
}

std::optional<int> CommandLine::parse(int argc, const char* const* argv, std::ostream& out,
                                      std::ostream& err) {
    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too, with status 0, which is kept.
        // Other codes become failureStatus_, so an unknown option gives 2 where the program passed
        // 2.
        const int status = app_.exit(e, out, err);
        return status == 0 ? 0 : failureStatus_;
    }
    return std::nullopt;
}

CLI::Validator number(std::function<bool(double)> accept, const std::string& what) {
    return CLI::Validator(
        [accept = std::move(accept), what](std::string& text) -> std::string {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // The whole text has to be a number: "12" is read to its end and goes on to accept(),
            // while "5s" stops at the s and is refused. An empty result means the value is valid.
            if (text.empty() || end == text.c_str() || *end != '\0' || !accept(value)) {
                return "takes " + what + ", not '" + text + "'";
            }
            return {};
        },
        "");
}

}  // namespace command_line
