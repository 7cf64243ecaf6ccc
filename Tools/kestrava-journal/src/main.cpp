// kestrava-journal FILE: the events of a journal, filtered, as text, CSV or JSON.
// Exit status: 0 done, 1 bad arguments, 2 the file cannot be opened or is not a journal.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "LocalTime.h"
#include "journal/Entry.h"
#include "journal/Export.h"
#include "journal/JournalReader.h"
#include "journal/Schema.h"

namespace {

constexpr int kBadArguments = 1;
constexpr int kBadFile = 2;

bool put(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(
        "Prints the events of a Kestrava journal, oldest first, filtered by time, "
        "address, kind and text.",
        "kestrava-journal");
    std::string file;
    std::string from;
    std::string to;
    int address = 0;
    std::vector<std::string> kinds;
    std::string text;
    std::string format = "text";
    bool newestFirst = false;
    app.add_option("FILE", file, "The journal file")->required();
    app.add_option("--from", from,
                   "Events from this local date or time on: YYYY-MM-DD, YYYY-MM-DDTHH:MM or "
                   "YYYY-MM-DDTHH:MM:SS");
    app.add_option("--to", to,
                   "Events up to and including this local date or time (a date takes in the "
                   "whole day)");
    CLI::Option* addressOption =
        app.add_option("--address", address, "Events of this device address only")
            ->check(CLI::Range(0, 255));
    app.add_option("--kind", kinds, "Events of this kind; repeat it for several")
        ->check(CLI::IsMember(journal::kindNames()))
        ->allow_extra_args(false);
    app.add_option("--text", text, "Events whose text contains these words, as written");
    app.add_option("--format", format,
                   "text (the log lines), csv (with a header) or json "
                   "(one object per line)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    app.add_flag("--newest-first", newestFirst, "Newest events first");
    app.set_version_flag("--version", std::string("kestrava-journal ") + KESTRAVA_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : kBadArguments;
    }

    journal::Filter filter;
    for (const auto& [value, name, isEnd] :
         {std::tuple{&from, "--from", false}, std::tuple{&to, "--to", true}}) {
        if (value->empty()) {
            continue;
        }
        const auto period = kestrava_journal::parseLocalTime(*value);
        if (!period) {
            std::fprintf(stderr,
                         "kestrava-journal: %s takes YYYY-MM-DD, YYYY-MM-DDTHH:MM or "
                         "YYYY-MM-DDTHH:MM:SS, not '%s'\n",
                         name, value->c_str());
            return kBadArguments;
        }
        if (isEnd) {
            filter.toMs = period->endMs;
        } else {
            filter.fromMs = period->beginMs;
        }
    }
    if (*addressOption) {
        filter.address = address;
    }
    filter.kinds = kinds;
    filter.text = text;

    try {
        journal::JournalReader reader(file);
        bool ok = true;
        if (format == "csv") {
            ok = put(journal::kUtf8Bom) && put(journal::csvHeader());
        }
        const journal::Order order =
            newestFirst ? journal::Order::NewestFirst : journal::Order::OldestFirst;
        reader.forEach(filter, order, [&](const journal::Entry& e) {
            if (format == "csv") {
                ok = put(journal::csvRecord(e));
            } else if (format == "json") {
                ok = put(journal::jsonRecord(e));
            } else {
                ok = put(journal::textRecord(e));
            }
            return ok;
        });
        if (!ok || std::fflush(stdout) != 0) {
            std::fprintf(stderr, "kestrava-journal: cannot write the output\n");
            return kBadFile;
        }
    } catch (const journal::JournalError& e) {
        std::fprintf(stderr, "kestrava-journal: %s\n", e.what());
        return kBadFile;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrava-journal: %s: %s\n", file.c_str(), e.what());
        return kBadFile;
    }
    return 0;
}
