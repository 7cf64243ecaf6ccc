/*
 * Checks the local time parser in process and the journal program from outside, as a user would
 * run it. The fixture writes a small journal through the library, closes it, and then starts the
 * program on that file; run() gives back its exit status and both outputs as a Result. Expected
 * times come from utcMs, which doesn't depend on the time zone under test, and expected text lines
 * come from what the fixture remembered while writing. Tests that need more rows open the same
 * journal again and add to it before the program is started.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "KestravaVersion.h"
#include "LocalTime.h"
#include "journal/Journal.h"
#include "journal/TestSupport.h"

using journal::testing::optionsFor;
using journal::testing::TempDir;
using kestrava_journal::parseLocalTime;

namespace {

// Sets the process's time zone for one test and puts it back.
class TimeZone {
public:
    // The old value is copied before setenv, because the pointer from getenv may not outlive the
    // change. tzset makes the C library take up the new zone at once.
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was not set must be removed again, not set to an empty string: the C library
    // reads an empty TZ as UTC, but an absent one as the system's zone.
    ~TimeZone() {
        if (saved) {
            ::setenv("TZ", saved->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Empty when TZ was not set at all, which differs from TZ set to an empty string.
    std::optional<std::string> saved;
};

// timegm reads the fields as UTC whatever TZ says, so expected values stay right while a test
// changes the zone. The struct counts years from 1900 and months from 0: March 2026 is stored as
// 126 and 2.
std::int64_t utcMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&t)) * 1000;
}

TEST(LocalTime, AcceptedFormsAndThePeriodsTheyName) {
    TimeZone utc("UTC");
    struct Case {
        const char* text;
        std::int64_t begin;
        std::int64_t end;
    };
    // The end is exclusive, and the precision of the text sets the length: a day, a minute or a
    // second. So 23:59 on 1 March ends exactly where 2 March begins, and 08:05:09 ends at
    // 08:05:10.
    const std::vector<Case> cases = {
        {"2026-03-01", utcMs(2026, 3, 1), utcMs(2026, 3, 2)},
        {"2026-12-31", utcMs(2026, 12, 31), utcMs(2027, 1, 1)},
        {"2028-02-29", utcMs(2028, 2, 29), utcMs(2028, 3, 1)},
        {"2026-03-01T23:59", utcMs(2026, 3, 1, 23, 59), utcMs(2026, 3, 2)},
        {"2026-03-01 08:05", utcMs(2026, 3, 1, 8, 5), utcMs(2026, 3, 1, 8, 6)},
        {"2026-03-01T08:05:09", utcMs(2026, 3, 1, 8, 5, 9), utcMs(2026, 3, 1, 8, 5, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto period = parseLocalTime(c.text);
        ASSERT_TRUE(period.has_value());
        EXPECT_EQ(period->beginMs, c.begin);
        EXPECT_EQ(period->endMs, c.end);
    }
    // Dates must exist, not just look right: 29 February is refused for 2027 but accepted above
    // for the leap year 2028. Fields need their full width, and nothing may stand before or after
    // them, not even a space, a sign or a zone letter.
    for (const char* bad :
         {"", "2026", "2026-3-1", "2026-03-01T", "2026-13-01", "2026-02-30", "2027-02-29",
          "2026-03-01T24:00", "2026-03-01T12:60", "2026-03-01T12:00:60", "2026-03-01X12:00",
          "2026-03-01T12:00Z", "2026-03-01T12:00:00.5", " 2026-03-01", "+2026-03-01",
          "2026-03-01T1:00", "yesterday"}) {
        EXPECT_FALSE(parseLocalTime(bad).has_value()) << bad;
    }
}

TEST(LocalTime, IsLocalAndADayOfAClockChangeIsThatDay) {
    if (!std::ifstream("/usr/share/zoneinfo/Europe/Berlin").good()) {
        GTEST_SKIP() << "no time zone data";
    }
    TimeZone berlin("Europe/Berlin");
    // Berlin is one hour ahead of UTC in January and two in July, so the same local noon is 11:00
    // and then 10:00 UTC.
    EXPECT_EQ(parseLocalTime("2026-01-15T12:00")->beginMs, utcMs(2026, 1, 15, 11));
    EXPECT_EQ(parseLocalTime("2026-07-15T12:00")->beginMs, utcMs(2026, 7, 15, 10));
    const auto change = parseLocalTime("2026-03-29");  // the clocks go forward: 23 hours
    // Midnight on the 29th is still winter time, 23:00 UTC on the 28th. The next midnight is
    // summer time, 22:00 UTC on the 29th, which leaves 23 hours. Adding a fixed 24 hours to the
    // beginning would fail here.
    EXPECT_EQ(change->beginMs, utcMs(2026, 3, 28, 23));
    EXPECT_EQ(change->endMs - change->beginMs, 23 * 3600 * 1000);
}

// The status stays -1 when the program did not exit by itself, for example when a signal ended it.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the tool with the time zone given, its output into files of `dir`.
Result run(const TempDir& dir, std::vector<std::string> arguments, const char* zone = "UTC") {
    // The arguments are taken by value so that the program's path can go in front as argv[0]. This
    // must come before the pointers are collected, since inserting moves the strings.
    arguments.insert(arguments.begin(), KESTRAVA_JOURNAL_PATH);
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    // execv finds the end of the list by this null pointer. The other pointers lead into
    // `arguments`, which must stay unchanged until the child has started.
    argv.push_back(nullptr);
    // Runs in the same directory share these two files, so one run must be over and read before
    // the next begins. The wait below sees to that.
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const pid_t pid = ::fork();
    // Only the child gets the zone, so the test's own process keeps its TZ. If execv fails, the
    // child leaves by _exit with 127, without running the exit handlers or flushing the buffers it
    // copied from the test process.
    if (pid == 0) {
        ::setenv("TZ", zone, 1);
        // O_TRUNC matters because the files are used again: without it, the tail of a longer
        // earlier output would remain after a shorter one.
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so any other end becomes -1, which no
    // test here expects.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

// Only the newline is taken off. Lines that end in CR LF keep their "\r", which is why the CSV
// rows expected below end in it. A newline at the end of the text adds no empty line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Five events over three days (UTC), with ids 1 to 5.
class ToolOnAJournal : public ::testing::Test {
protected:
    // The local journal object is destroyed at the end of this method, before a test starts the
    // program on the file. Events 2 and 3 are one second apart across midnight, to catch a filter
    // that is off by one at a day's edge. Event 3 has no address, and event 5 has a comma and
    // quotes for the CSV test.
    void SetUp() override {
        journal::Journal j(optionsFor(path()));
        add(j, utcMs(2026, 3, 1, 8), 3, journal::kind::DeviceFound, "Обнаружен прибор");
        add(j, utcMs(2026, 3, 1, 23, 59, 59), 3, journal::kind::Loop, "Шлейф 1 - пожар", 1, 6);
        add(j, utcMs(2026, 3, 2), std::nullopt, journal::kind::System, "Поиск приборов");
        add(j, utcMs(2026, 3, 2, 12, 30, 15), 4, journal::kind::Tamper, "Тампер");
        add(j, utcMs(2026, 3, 3, 9), 4, journal::kind::Line, "Линия, \"3\" - сработала");
    }

    // Writes one event and remembers its line, so the line of id 1 is lines[0]. The time in the
    // brackets is in whole seconds, while the entry itself takes milliseconds.
    void add(journal::Journal& j, std::int64_t time, std::optional<int> address, const char* kind,
             const std::string& text, std::optional<int> number = std::nullopt,
             std::optional<int> state = std::nullopt) {
        journal::Entry e;
        e.timeMs = time;
        e.address = address;
        e.number = number;
        e.state = state;
        e.kind = kind;
        e.text = text;
        e.line = "[" + std::to_string(time / 1000) + "] " + text;
        j.record(e);
        lines.push_back(e.line);
    }

    // Gives the ids in the order the program prints them, so it checks sorting as well as
    // filtering. JSON comes as one object per line, and each line is parsed alone. EXPECT is used
    // since ASSERT cannot be used in a function that returns a value.
    std::vector<std::int64_t> ids(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {path(), "--format", "json"});
        const Result r = run(dir, arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::int64_t> result;
        for (const std::string& line : linesOf(r.out)) {
            result.push_back(nlohmann::json::parse(line).at("id").get<std::int64_t>());
        }
        return result;
    }

    std::string path() const { return dir.file("journal.db"); }

    TempDir dir;
    // Stored lines in the order of writing, so the index is the id less one as long as each added
    // event is also put here.
    std::vector<std::string> lines;
};

using Ids = std::vector<std::int64_t>;

TEST_F(ToolOnAJournal, FiltersAndOrder) {
    EXPECT_EQ(ids({}), (Ids{1, 2, 3, 4, 5}));
    EXPECT_EQ(ids({"--newest-first"}), (Ids{5, 4, 3, 2, 1}));
    EXPECT_EQ(ids({"--from", "2026-03-02"}), (Ids{3, 4, 5}));
    EXPECT_EQ(ids({"--to", "2026-03-01"}), (Ids{1, 2}));  // the whole day, to 23:59:59
    // Both bounds are whole periods: this runs from 23:59:00 to the end of the minute 00:00, so it
    // takes in the events at 23:59:59 and at midnight.
    EXPECT_EQ(ids({"--from", "2026-03-01T23:59", "--to", "2026-03-02T00:00"}), (Ids{2, 3}));
    // The same second as both bounds is a period of one second, not an empty one.
    EXPECT_EQ(ids({"--from", "2026-03-02 12:30:15", "--to", "2026-03-02T12:30:15"}), (Ids{4}));
    EXPECT_EQ(ids({"--address", "4"}), (Ids{4, 5}));
    // Repeated kinds are alternatives, while different options must all hold: below, kind line
    // with address 3 finds nothing, because the only line event is at address 4.
    EXPECT_EQ(ids({"--kind", "loop", "--kind", "tamper"}), (Ids{2, 4}));
    EXPECT_EQ(ids({"--text", "прибор"}), (Ids{1, 3}));
    EXPECT_EQ(ids({"--kind", "line", "--address", "3"}), (Ids{}));
    EXPECT_EQ(ids({"--address", "3", "--to", "2026-03-01T08:00", "--kind", "device_found"}),
              (Ids{1}));
}

TEST_F(ToolOnAJournal, TimesAreReadInTheLocalZone) {
    if (!std::ifstream("/usr/share/zoneinfo/Europe/Moscow").good()) {
        GTEST_SKIP() << "no time zone data";
    }
    // 01:00 on 2 March in Moscow (UTC+3) is 22:00 on 1 March UTC.
    const Result r =
        run(dir, {path(), "--from", "2026-03-02T01:00", "--to", "2026-03-02"}, "Europe/Moscow");
    EXPECT_EQ(r.status, 0) << r.err;
    // The period ends at midnight in Moscow, 21:00 UTC on 2 March. That leaves out event 1 at
    // 08:00 UTC on the 1st and event 5 on the 3rd, and keeps ids 2 to 4.
    EXPECT_EQ(linesOf(r.out), (std::vector<std::string>{lines[1], lines[2], lines[3]}));
}

TEST_F(ToolOnAJournal, TextCsvAndJsonForms) {
    const Result text = run(dir, {path()});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(linesOf(text.out), lines);

    const Result csv = run(dir, {path(), "--format", "csv", "--address", "4"});
    EXPECT_EQ(csv.status, 0);
    // The whole output is compared, byte order mark and CR LF included. Missing values are empty
    // fields. Only fields with a comma or quotes are put in quotes, with inner quotes doubled, so
    // "Тампер" stands bare.
    EXPECT_EQ(
        csv.out,
        "\xEF\xBB\xBF"
        "id,time,time_ms,session,address,kind,number,state,text,line,site\r\n"
        "4,2026-03-02 12:30:15," +
            std::to_string(utcMs(2026, 3, 2, 12, 30, 15)) + ",1,4,tamper,,,Тампер," + lines[3] +
            ",\r\n"
            "5,2026-03-03 09:00:00," +
            std::to_string(utcMs(2026, 3, 3, 9)) +
            ",1,4,line,,,\"Линия, \"\"3\"\" - сработала\",\"" + "[" +
            std::to_string(utcMs(2026, 3, 3, 9) / 1000) + "] Линия, \"\"3\"\" - сработала\",\r\n");

    const Result json = run(dir, {path(), "--format", "json", "--kind", "system"});
    ASSERT_EQ(json.status, 0);
    // There is one system event, so the whole output is a single object and can be parsed in one
    // go.
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["kind"], "system");
    EXPECT_TRUE(object["address"].is_null());
    EXPECT_EQ(object["time_ms"], utcMs(2026, 3, 2));
    // JSON gives the time in UTC with milliseconds and a Z, unlike the plain date and time of the
    // CSV.
    EXPECT_EQ(object["time"], "2026-03-02T00:00:00.000Z");
    EXPECT_EQ(object["text"], "Поиск приборов");
    EXPECT_EQ(object["line"], lines[2]);
    EXPECT_EQ(object["session"], 1);
}

TEST_F(ToolOnAJournal, EnglishTextAndCsvJsonAsStored) {
    // Russian is the journal's own text, whether asked for or not.
    EXPECT_EQ(run(dir, {path(), "--lang", "ru"}).out, run(dir, {path()}).out);

    const Result text = run(dir, {path(), "--lang", "en", "--address", "3"});
    EXPECT_EQ(text.status, 0) << text.err;
    // The English line is made anew, not taken from the stored one: it has a written-out date and
    // an address, where the stored line has seconds in brackets and no address.
    EXPECT_EQ(linesOf(text.out),
              (std::vector<std::string>{"[Sun Mar  1 08:00:00 2026] Address 3: Device found",
                                        "[Sun Mar  1 23:59:59 2026] Address 3: Loop 1 - fire"}));

    const Result csv =
        run(dir, {path(), "--format", "csv", "--lang", "en", "--kind", "loop", "--kind", "system"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    // The language changes only the text and line columns; the header and the kind stay as they
    // are. An event without an address gets no "Address" words in its line.
    EXPECT_EQ(linesOf(csv.out),
              (std::vector<std::string>{
                  "\xEF\xBB\xBFid,time,time_ms,session,address,kind,number,state,text,line,site\r",
                  "2,2026-03-01 23:59:59," + std::to_string(utcMs(2026, 3, 1, 23, 59, 59)) +
                      ",1,3,loop,1,6,Loop 1 - fire,[Sun Mar  1 23:59:59 2026] Address 3: Loop 1 - "
                      "fire,\r",
                  "3,2026-03-02 00:00:00," + std::to_string(utcMs(2026, 3, 2)) +
                      ",1,,system,,,Searching for devices,[Mon Mar  2 00:00:00 2026] Searching "
                      "for devices,\r"}));

    // JSON is for machines: the stored fields in any language.
    const Result json = run(dir, {path(), "--format", "json", "--lang", "en", "--kind", "loop"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["text"], "Шлейф 1 - пожар");
    EXPECT_EQ(object["line"], lines[1]);
}

TEST_F(ToolOnAJournal, EnglishWordsRowsThatSayWhatTheyMeanAndFindsTheirWords) {
    {
        // The second opening continues the ids, so these events are 6 and 7. The braces close the
        // journal before the program reads it.
        journal::Journal j(optionsFor(path()));
        // As written before rows said what they mean, and as written now.
        add(j, utcMs(2026, 3, 4), std::nullopt, journal::kind::System,
            "Ожидание преобразователя USB-RS485: /dev/ttyUSB0");
        // This entry is recorded directly because add() sets no message or arguments. Its line
        // begins with "[x]" so that the test would notice if the stored line were shown in place
        // of the English one.
        journal::Entry e;
        e.timeMs = utcMs(2026, 3, 5);
        e.kind = journal::kind::DeviceType;
        e.address = 7;
        e.text = "Тип прибора - охранный";
        e.line = "[x] адрес 7: " + e.text;
        e.message = journal::message::DeviceType;
        e.arguments = {"8"};
        j.record(e);
    }
    const Result text = run(dir, {path(), "--lang", "en", "--from", "2026-03-04"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(linesOf(text.out),
              (std::vector<std::string>{
                  "[Wed Mar  4 00:00:00 2026] Waiting for the USB-RS485 converter: /dev/ttyUSB0",
                  "[Thu Mar  5 00:00:00 2026] Address 7: Device type - intrusion"}));

    // The words are looked for in the text that is shown.
    EXPECT_EQ(ids({"--lang", "en", "--text", "fire"}), (Ids{2}));
    // The search sees the English words even though the file holds Russian ones. In the same way,
    // a Russian word finds nothing when English is asked for.
    EXPECT_EQ(ids({"--lang", "en", "--text", "Loop"}), (Ids{2}));
    EXPECT_EQ(ids({"--lang", "en", "--text", "intrusion"}), (Ids{7}));
    EXPECT_EQ(ids({"--lang", "en", "--text", "пожар"}), (Ids{}));
    EXPECT_EQ(ids({"--text", "пожар"}), (Ids{2}));
    EXPECT_EQ(ids({"--text", "охранный"}), (Ids{7}));

    // JSON gives what the row means beside its stored text.
    const Result json = run(dir, {path(), "--format", "json", "--address", "7"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["message"], "device_type");
    EXPECT_EQ(object["arguments"], nlohmann::json::array({"8"}));
    EXPECT_EQ(object["text"], "Тип прибора - охранный");
}

// A central console's journal: the sites' events beside the console's own.
TEST_F(ToolOnAJournal, SitesEventsAreFilteredAndNamedInEveryForm) {
    {
        journal::Journal j(optionsFor(path()));
        for (const char* site : {"north", "south-2", "north"}) {
            journal::Entry e;
            e.timeMs = utcMs(2026, 3, 4);
            e.address = 9;
            e.kind = journal::kind::Loop;
            e.number = 2;
            e.state = 6;
            e.text = "Шлейф 2 - пожар";
            e.line = std::string("[") + site + "] " + e.text;
            e.site = site;
            // Five lines are there already, so the three events get 105, 106 and 107. Each is new
            // to its site, and recordOnce must report it as written.
            e.siteEventId = 100 + static_cast<int>(lines.size());
            ASSERT_EQ(j.recordOnce(e), journal::Journal::Outcome::Written);
            lines.push_back(e.line);
        }
    }
    EXPECT_EQ(ids({"--site", "north"}), (Ids{6, 8}));
    EXPECT_EQ(ids({"--site", "south-2"}), (Ids{7}));
    EXPECT_EQ(ids({"--site", "nort"}), (Ids{}));  // the name exactly
    EXPECT_EQ(ids({"--site", "north", "--address", "3"}), (Ids{}));

    const Result text = run(dir, {path(), "--from", "2026-03-03"});
    EXPECT_EQ(text.status, 0) << text.err;
    // The site's name goes in front of the stored line. Event 5 is the console's own and is
    // printed without one.
    EXPECT_EQ(linesOf(text.out),
              (std::vector<std::string>{lines[4], "north: " + lines[5], "south-2: " + lines[6],
                                        "north: " + lines[7]}));

    const Result csv = run(dir, {path(), "--format", "csv", "--from", "2026-03-03"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> rows = linesOf(csv.out);
    // The header, event 5 and the three events of the sites.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0],
              "\xEF\xBB\xBFid,time,time_ms,session,address,kind,number,state,text,line,site\r");
    EXPECT_EQ(rows[1].substr(rows[1].size() - 2), ",\r");  // the console's own: no site
    EXPECT_EQ(rows[2], "6,2026-03-04 00:00:00," + std::to_string(utcMs(2026, 3, 4)) +
                           ",2,9,loop,2,6,Шлейф 2 - пожар," + lines[5] + ",north\r");
    // Nine characters: the comma, the seven of the name and the "\r".
    EXPECT_EQ(rows[3].substr(rows[3].size() - 9), ",south-2\r");

    const Result json = run(dir, {path(), "--format", "json", "--site", "south-2"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["site"], "south-2");
    EXPECT_EQ(object["site_event_id"], 106);
    EXPECT_EQ(object["id"], 7);
    const auto own = nlohmann::json::parse(linesOf(run(dir, {path(), "--format", "json"}).out)[0]);
    EXPECT_TRUE(own["site"].is_null());
    EXPECT_TRUE(own["site_event_id"].is_null());
}

TEST_F(ToolOnAJournal, BadArgumentsExitWithOne) {
    // The empty list is a call without a file. The others name a good journal, so only the option
    // can be at fault.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {path(), "--kind", "fire"},
        {path(), "--from", "2026-02-30"},
        {path(), "--to", "yesterday"},
        {path(), "--format", "xml"},
        {path(), "--address", "300"},
        {path(), "--address", "x"},
        {path(), "--bogus"},
        {path(), "--kind"},
        {path(), "--lang", "de"},
        {path(), "--site", "north/2"},
        {path(), "--site", ""},
        {path(), "--site", "север"},
    };
    for (const auto& arguments : cases) {
        const Result r = run(dir, arguments);
        std::string shown;
        for (const std::string& a : arguments) {
            shown += a + " ";
        }
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_TRUE(r.out.empty()) << shown;
        // One line that says what is wrong, then the hint, as every program of the project.
        EXPECT_EQ(r.err.rfind("kestrava-journal: ", 0), 0u) << r.err;
        const std::string hint = "\nRun with --help for more information.\n";
        ASSERT_GT(r.err.size(), hint.size()) << shown;
        // The hint begins with a newline, so comparing everything from the first newline on also
        // proves that the message before it is a single line.
        EXPECT_EQ(r.err.substr(r.err.find('\n')), hint) << r.err;
    }
    EXPECT_NE(run(dir, {path(), "--kind", "fire"}).err.find("fire"), std::string::npos);
    EXPECT_EQ(run(dir, {path(), "--to", "yesterday"}).err,
              "kestrava-journal: --to: takes YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS, "
              "not 'yesterday'\nRun with --help for more information.\n");
    EXPECT_EQ(run(dir, {path(), "--site", "a+b"}).err,
              "kestrava-journal: --site: takes a site's name of Latin letters, digits, - and _, "
              "not 'a+b'\nRun with --help for more information.\n");
}

TEST_F(ToolOnAJournal, HelpAndVersion) {
    const Result help = run(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kestrava-journal FILE [options]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    for (const char* option :
         {"--from", "--to", "--address", "--kind", "--site", "--text", "--format", "--lang"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_NE(help.out.find("outs_failure"), std::string::npos);
    const Result version = run(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("kestrava-journal ") + kestravaVersion + "\n");
}

TEST(JournalTool, FilesThatAreNotJournalsExitWithTwoNamingTheFile) {
    TempDir dir;
    // The unnamed streams are closed at the end of each statement, so the contents are on disk
    // before the program runs.
    std::ofstream(dir.file("notes.txt")) << "Это не журнал\n" << std::string(3000, '-');
    std::ofstream(dir.file("empty.db"));
    for (const std::string name : {"missing.db", "notes.txt", "empty.db"}) {
        const Result r = run(dir, {dir.file(name)});
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_NE(r.err.find(dir.file(name)), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << name;
    }
    // Looking at a missing journal must not create one.
    EXPECT_FALSE(std::ifstream(dir.file("missing.db")).good());
}

}  // namespace
