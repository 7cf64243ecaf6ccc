/*
 * Checks how a scenario file becomes device setup commands and timed steps, and how a Timeline
 * then releases those steps. Most tests pass JSON text straight to Scenario::fromJson; a few go
 * through Scenario::load, which puts the file name in front of the error. Mistakes fall into two
 * groups: malformed JSON is placed by line and column, while well-formed JSON with wrong content
 * is placed by its entry, such as devices[1]. The last test drives a Timeline directly with
 * hand-made steps.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "zorvel_sim/Bus.h"
#include "zorvel_sim/Scenario.h"
#include "zorvel_sim/Timeline.h"

namespace zorvel_sim {
namespace {

using Commands = std::vector<std::string>;

TEST(Scenario, TurnsDevicesIntoAddCommandsAndKeepsTheTimeline) {
    std::string error;
    const auto scenario = Scenario::fromJson(R"({
        "description": "two \"devices\" \u0416, Ж",
        "devices": [
            {"address": 3, "tamper": true, "loop1": "fire", "comment": "the lobby"},
            {"addresses": "70-72", "type": "security"}
        ],
        "timeline": [
            {"at": 2.5, "do": "set 3 loop1=norm"},
            {"at": 1, "every": 4, "do": ["crc 70 2", "noise 3"]}
        ],
        "duration": 30
    })",
                                             &error);
    ASSERT_TRUE(scenario) << error;
    // The first letter is an escape that the parser has to decode, the second is plain UTF-8 that
    // it has to pass through. Both must end up as the same character.
    EXPECT_EQ(scenario->description, "two \"devices\" \u0416, \u0416");
    // The settings keep the order they were written in.
    EXPECT_EQ(scenario->setup, (Commands{"add 3 tamper=1 loop1=fire", "add 70-72 type=security"}));
    // Steps stay in file order, so index 1 is the one at 1 s. Sorting by time is left to Timeline.
    ASSERT_EQ(scenario->timeline.size(), 2u);
    EXPECT_EQ(scenario->timeline[1].everySeconds, 4);
    EXPECT_EQ(scenario->timeline[1].commands, (Commands{"crc 70 2", "noise 3"}));
    // The given duration decides the end even though one step repeats; without it a repeating step
    // means no end at all.
    EXPECT_EQ(scenario->endSeconds(), 30);
}

TEST(Scenario, ReportsMistakesClearly) {
    struct Case {
        const char* json;
        const char* error;
    };
    // The first row holds two unknown members and expects the one written first, so members are
    // checked in file order. Later rows depend on earlier entries: the second address 3 is refused
    // because of the first, and "set 9" because nothing has added device 9.
    const Case cases[] = {
        {"[]", "a scenario is a JSON object"},
        {R"({"timelime": [], "devices": [{"address": 3}], "descriptionn": ""})",
         "scenario: unknown member 'timelime'"},
        {R"({"devices": [{"address": 3.5}]})",
         "devices[0]: \"address\" must be a whole number from 0 to 127"},
        {R"({"devices": [{"loop1": "fire"}]})",
         "devices[0] needs either \"address\" or \"addresses\""},
        {R"({"devices": [{"address": 3, "loop1": "burning"}]})",
         "devices[0]: device 3: unknown value 'burning' for loop1"},
        {R"({"devices": [{"address": 3, "loop1": "fault"}]})",
         "devices[0]: device 3: a standard answer cannot carry loop1=fault"},
        {R"({"devices": [{"address": 3, "loop1": "fire alarm"}]})",
         "devices[0]: \"loop1\" must be a word, true/false or a whole number"},
        {R"({"devices": [{"address": 3}, {"address": 3}]})",
         "devices[1]: device 3 is already there (use set)"},
        {R"({"timeline": [{"at": 1, "do": "set 9 loop1=fire"}]})",
         "timeline[0]: 'set 9 loop1=fire': no device at address 9"},
        {R"({"timeline": [{"at": -1, "do": "state"}]})",
         "timeline[0]: \"at\" must be a number of seconds from 0"},
        {R"({"timeline": [{"at": 1, "every": 0, "do": "state"}]})",
         "timeline[0]: \"every\" must be a number of seconds above 0"},
        {R"({"timeline": [{"at": 1, "do": []}]})",
         "timeline[0]: \"do\" must be a command or a non-empty list of commands"},
        {R"({"timeline": [{"at": 1, "do": "explode 3"}]})",
         "timeline[0]: 'explode 3': unknown command 'explode' (try help)"},
        {R"({"devices": [{"address": 3}], "timeline": [{"at": 1}]})",
         "timeline[0] needs \"at\" and \"do\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Scenario::fromJson(c.json, &error)) << c.json;
        // The whole message is compared, so any change of wording has to be made here too.
        EXPECT_EQ(error, c.error) << c.json;
    }
}

TEST(Scenario, MalformedJsonIsPlacedByLineAndColumn) {
    // The place is compared exactly but the reason only in part, because some of the reasons are
    // the JSON library's own wording.
    struct Case {
        std::string json;
        std::string place;
        std::string reason;  // a part of it
    };
    const Case cases[] = {
        {"", "line 1, column 1", "unexpected end of input"},
        {R"({"devices": [})", "line 1, column 14", "unexpected '}'"},
        {"{\"devices\": [\n  {\"address\": 3},\n]}", "line 3, column 1", "unexpected ']'"},
        {"{\"description\": \"x\"\n \"devices\": []}", "line 2, column 10",
         "unexpected string literal"},
        {"// the lobby\n{}", "line 1, column 1", "invalid literal"},
        {R"({"repeat": tru})", "line 1, column 15", "invalid literal; last read: '"},
        {"{} {}", "line 1, column 4", "expected end of input"},
        {"{\"description\": \"open\n\"}", "line 1, column 22", "control character U+000A"},
        // Columns count characters: the Cyrillic word takes 10 bytes but 5 columns.
        {R"({"description": "Пожар" "devices": []})", "line 1, column 33", "expected '}'"},
        // The library would keep only the last one.
        {R"({"repeat": 10, "repeat": 20})", "line 1, column 23",
         "member 'repeat' appears twice in this object"},
        {"{\"devices\": [{\"address\": 3,\n  \"loop1\": \"fire\", \"loop1\": \"norm\"}]}",
         "line 2, column 26", "member 'loop1' appears twice"},
        {R"({"duration": 1e999})", "line 1, column 19", "number overflow parsing '1e999'"},
        // Windows-1251, as a Russian editor might save it.
        {"{\"description\": \"\xcf\xee\xe6\xe0\xf0\"}", "line 1, column 19",
         "ill-formed UTF-8 byte (a scenario file is UTF-8 text)"},
        {std::string(100000, '['), "line 1, column 65", "nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(Scenario::fromJson(c.json, &error)) << c.json;
        // The two extra characters are the ": " after the place. They keep "column 1" from
        // matching "column 14".
        EXPECT_EQ(error.substr(0, c.place.size() + 2), c.place + ": ") << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // The library starts its messages with an exception identifier, which must not reach the
        // user.
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
        EXPECT_EQ(error.find('\xcf'), std::string::npos) << "the stray byte itself is left out";
    }
}

TEST(Scenario, SixtyFourLevelsOfNestingAreAllowed) {
    // Deep nesting is refused for its depth, and only from the 65th level on.
    std::string error;
    // 64 arrays pass the depth check and fail only later, for not being an object. The message
    // tells the two refusals apart.
    EXPECT_FALSE(Scenario::fromJson(std::string(64, '[') + std::string(64, ']'), &error));
    EXPECT_EQ(error, "a scenario is a JSON object");
    // The enclosing object is the first level, so 63 arrays inside it reach exactly 64.
    EXPECT_TRUE(Scenario::fromJson(
        R"({"comment": )" + std::string(63, '[') + std::string(63, ']') + "}", &error))
        << error;
    EXPECT_FALSE(Scenario::fromJson(
        R"({"comment": )" + std::string(64, '[') + std::string(64, ']') + "}", &error));
    // The text before the arrays takes 12 columns, so the 64th bracket, which opens level 65,
    // stands in column 12 + 64 = 76.
    EXPECT_EQ(error, "line 1, column 76: nested deeper than 64 levels");
}

TEST(Scenario, SameNameInDifferentObjectsAndAByteOrderMarkAreFine) {
    std::string error;
    // The three leading bytes are the UTF-8 byte order mark. "comment" occurs three times but once
    // per object, so the check for repeated members must start afresh in each object.
    const auto scenario = Scenario::fromJson(
        "\xEF\xBB\xBF"
        R"({"comment": "a", "devices": [{"address": 1, "comment": "b"},
                                                          {"address": 2, "comment": "c"}]})",
        &error);
    ASSERT_TRUE(scenario) << error;
    EXPECT_EQ(scenario->setup, (Commands{"add 1", "add 2"}));
}

TEST(Scenario, TimelineStepsAreCheckedInTimeOrder) {
    // The device appears at 5 s and is changed at 6 s, although the file lists the change first.
    std::string error;
    // Checked in file order, the "set" would fail with "no device at address 9".
    EXPECT_TRUE(Scenario::fromJson(R"({"timeline": [{"at": 6, "do": "set 9 tamper=1"},
                                                     {"at": 5, "do": "add 9"}]})",
                                   &error))
        << error;
}

TEST(Scenario, EndIsTheDurationOrTheLastOneShotStep) {
    std::string error;
    auto once = Scenario::fromJson(R"({"timeline": [{"at": 7, "do": "state"},
                                                     {"at": 3, "do": "state"}]})",
                                   &error);
    ASSERT_TRUE(once) << error;
    // The latest time counts, not the last step listed: 7 comes before 3 in the file.
    EXPECT_EQ(once->endSeconds(), 7);
    auto repeating =
        Scenario::fromJson(R"({"repeat": 10, "timeline": [{"at": 3, "do": "state"}]})", &error);
    ASSERT_TRUE(repeating) << error;
    // The top-level "repeat" gives the step a period of 10 s although it has no "every". With a
    // repeating step and no duration there is no end, which is reported as a negative number.
    EXPECT_LT(repeating->endSeconds(), 0);
    EXPECT_EQ(repeating->timeline[0].everySeconds, 10);
}

TEST(Scenario, MissingFileIsAnError) {
    std::string error;
    EXPECT_FALSE(Scenario::load("/nonexistent/x.json", &error));
    EXPECT_EQ(error, "/nonexistent/x.json: cannot open");
}

TEST(Scenario, FileErrorsNameTheFileAndThePlace) {
    // mkstemp() writes the chosen name over the X characters, so this must be a writable array.
    char name[] = "/tmp/kestrava-scenario-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // mkstemp() also creates and opens the file; the descriptor is not needed, since the content
    // is written by name below.
    close(fd);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before load() reads it.
    std::ofstream(name)
        << "{\n  \"devices\": [\n    {\"address\": 3}\n    {\"address\": 4}\n  ]\n}\n";
    std::string error;
    EXPECT_FALSE(Scenario::load(name, &error));
    EXPECT_EQ(error.rfind(std::string(name) + ": line 4, column 5: ", 0), 0u) << error;
    // Opening the stream again truncates the file, so nothing of the first document remains. This
    // one is well-formed JSON, and its error names the entry instead of a line and column.
    std::ofstream(name) << R"({"devices": [{"address": 300}]})";
    EXPECT_FALSE(Scenario::load(name, &error));
    EXPECT_EQ(error,
              std::string(name) + ": devices[0]: \"address\" must be a whole number from 0 to 127");
    unlink(name);
}

TEST(Scenario, RepositoryScenariosLoad) {
    for (const char* name : {"standard-demo.json", "extended-128.json", "faults.json"}) {
        std::string error;
        const auto scenario =
            Scenario::load(std::string(KESTRAVA_SCENARIOS_DIR) + "/" + name, &error);
        ASSERT_TRUE(scenario) << error;
        EXPECT_FALSE(scenario->setup.empty()) << name;
        EXPECT_FALSE(scenario->description.empty()) << name;
    }
}

TEST(Timeline, FiresInTimeOrderAndRepeats) {
    // Each step is its time, its period (0 for a single shot) and its commands, deliberately not
    // in time order.
    Timeline timeline({{2, 0, {"b"}}, {1, 0, {"a"}}, {1.5, 2, {"r"}}});
    EXPECT_EQ(timeline.nextSeconds(), 1);
    EXPECT_EQ(timeline.takeDue(0.9), Commands{});
    // "r" fires at 1.5 between the other two and moves on to 1.5 + 2 = 3.5, while "a" and "b" are
    // finished.
    EXPECT_EQ(timeline.takeDue(2), (Commands{"a", "r", "b"}));
    EXPECT_EQ(timeline.nextSeconds(), 3.5);
    // Missed turns fire once, then the step keeps its rhythm.
    EXPECT_EQ(timeline.takeDue(10), Commands{"r"});
    EXPECT_EQ(timeline.nextSeconds(), 11.5);
}

}  // namespace
}  // namespace zorvel_sim
