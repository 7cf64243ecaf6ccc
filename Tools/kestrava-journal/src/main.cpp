// kestrava-journal FILE: the events of a journal, filtered, as text, CSV or JSON.
// Exit status: 0 done, 1 bad arguments, 2 the file cannot be opened or is not a journal.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "LocalTime.h"
#include "command_line/CommandLine.h"
#include "journal/Entry.h"
#include "journal/Export.h"
#include "journal/JournalReader.h"
#include "journal/Render.h"
#include "journal/Schema.h"

namespace {

constexpr int kBadArguments = 1;
// Returned for a failed write to stdout as well as for a journal that cannot be read.
constexpr int kBadFile = 2;

// The returned string is the verdict: empty accepts the value, anything else is the error shown.
// The check runs the full parser, so 2024-02-30 is refused as a bad argument and does not silently
// leave a time filter unset.
CLI::Validator localTime() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return kestrava_journal::parseLocalTime(text)
                       ? std::string()
                       : "takes YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS, not '" + text +
                             "'";
        },
        "");
}

CLI::Validator siteName() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return journal::isSiteName(text)
                       ? std::string()
                       : "takes a site's name of Latin letters, digits, - and _, not '" + text +
                             "'";
        },
        "");
}

// Writes by length, so a zero byte inside the text does not cut it short. True means that the
// stream took every byte, which may still sit in its buffer; an empty text counts as written.
bool put(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

int main(int argc, char** argv) {
    command_line::CommandLine line(
        "kestrava-journal",
        "Prints the events of a Kestrava journal, oldest first, filtered "
        "by time, address, kind, site and text.",
        kBadArguments);
    line.setSynopsis("kestrava-journal FILE [options]");
    line.addVersion();
    CLI::App& app = line.app();
    app.footer(
        "TIME is a local date or time: YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS.\n"
        "Exit status: 0 done, 1 for bad arguments, 2 when the file cannot be opened or is not\n"
        "a journal (the reason on stderr).");
    // The options below are bound to these variables by reference and fill them during line.parse,
    // so they must live until then. The values set here are the defaults when an option is left
    // out.
    std::string file;
    std::optional<kestrava_journal::Period> from;
    std::optional<kestrava_journal::Period> to;
    int address = 0;
    std::vector<std::string> kinds;
    std::string site;
    std::string text;
    std::string format = "text";
    bool newestFirst = false;
    std::string language = "ru";
    app.add_option("FILE", file, "the journal file")->type_name("")->required();
    app.add_option_function<std::string>(
           "--from",
           [&](const std::string& value) { from = kestrava_journal::parseLocalTime(value); },
           "events from this time on")
        ->type_name("TIME")
        ->check(localTime());
    app.add_option_function<std::string>(
           "--to", [&](const std::string& value) { to = kestrava_journal::parseLocalTime(value); },
           "events up to and including this time (a date takes in the whole day)")
        ->type_name("TIME")
        ->check(localTime());
    // The option itself is kept because the number cannot show whether it was given: 0 is both the
    // initial value and an allowed address.
    CLI::Option* addressOption =
        app.add_option("--address", address, "events of this device address only")
            ->type_name("N")
            ->check(CLI::Range(0, 255));
    // Without allow_extra_args(false) a vector option would also take the words after its value,
    // so in "--kind K journal.db" the file name would be swallowed as a second kind.
    app.add_option("--kind", kinds, "events of this kind; repeat it for several")
        ->type_name("KIND")
        ->check(CLI::IsMember(journal::kindNames()))
        ->allow_extra_args(false)
        // Every --kind counts, not only the last, as for the other options.
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--site", site,
                   "events of this site only, in a central console's journal (the name exactly)")
        ->type_name("NAME")
        ->check(siteName());
    app.add_option("--text", text,
                   "events whose text in the language of --lang contains these words, as written")
        ->type_name("WORDS");
    app.add_option("--format", format,
                   "text (the log lines), csv (with a header) or json (one object per line)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    app.add_flag("--newest-first", newestFirst, "newest events first");
    app.add_option("--lang", language,
                   "ru (the journal's own texts, the default) or en: the language of the text\n"
                   "and csv forms; json always gives the journal's fields as stored")
        ->type_name("LANG")
        ->check(CLI::IsMember({"ru", "en"}));
    // A status here means that the run ends now, before the journal is opened; without one the
    // options are filled in and checked.
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }

    journal::Filter filter;
    // The lower bound is the start of the period written and the upper bound its end, so giving
    // 2024-03-05 to both --from and --to spans that whole day. An option left out leaves its bound
    // untouched.
    if (from) {
        filter.fromMs = from->beginMs;
    }
    if (to) {
        filter.toMs = to->endMs;
    }
    if (*addressOption) {
        filter.address = address;
    }
    filter.kinds = kinds;
    filter.site = site;
    filter.text = text;
    // Dereferenced without a test because the check on --lang has already limited the name to ru
    // or en. The same language serves the text search here and the rendering below, so --text
    // matches the words that the text and csv forms show.
    filter.language = *journal::languageNamed(language);

    try {
        // Opened before anything is printed, so a file that is refused here leaves stdout empty,
        // without even the csv header.
        journal::JournalReader reader(file);
        bool ok = true;
        if (format == "csv") {
            ok = put(journal::kUtf8Bom) && put(journal::csvHeader());
        }
        const journal::Order order =
            newestFirst ? journal::Order::NewestFirst : journal::Order::OldestFirst;
        const journal::Language shownIn = *journal::languageNamed(language);
        // Entries are written one by one as the reader hands them over, not collected first. The
        // callback's result tells the reader whether to go on, so a failed write, for example into
        // a closed pipe, need not run through the rest of the journal.
        reader.forEach(filter, order, [&](const journal::Entry& stored) {
            // json takes the entry as stored, whatever --lang says; the other two forms get it
            // rendered in the chosen language.
            const journal::Entry e = format == "json" ? stored : journal::rendered(stored, shownIn);
            if (format == "csv") {
                ok = put(journal::csvRecord(e));
            } else if (format == "json") {
                ok = put(journal::jsonRecord(e));
            } else {
                ok = put(journal::textRecord(e));
            }
            return ok;
        });
        // Small outputs may reach the system only at this flush, so a full disk can show up here
        // after every put has succeeded.
        if (!ok || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "kestrava-journal: cannot write the output\n");
            return kBadFile;
        }
    } catch (const journal::JournalError& e) {
        std::fprintf(stderr, "kestrava-journal: %s\n", e.what());
        return kBadFile;
    } catch (const std::exception& e) {
        // Other exceptions know nothing of the journal, so the file's name is added to their
        // message; a JournalError is printed as it stands.
        std::fprintf(stderr, "kestrava-journal: %s: %s\n", file.c_str(), e.what());
        return kBadFile;
    }
    return 0;
}
