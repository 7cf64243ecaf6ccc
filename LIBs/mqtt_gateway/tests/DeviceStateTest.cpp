/*
 * Checks the path from a device report to the published JSON and back. Most tests fill a
 * StateChangeInfo, apply it to a device of a SystemControl through update with an EventCreator,
 * take a DeviceState with stateOf and parse what stateJson writes. The update has to come before
 * stateOf, which reads the device as it then stands. Other tests check the discovery payloads,
 * whose topics must agree with one another, and that parseStateJson restores a written state and
 * refuses malformed ones.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mqtt_gateway/DeviceState.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/States.h"
#include "zorvel_system/SystemControl.h"

using namespace mqtt_gateway;
using zorvel_system::LineState;
using zorvel_system::LoopState;

namespace {

// The loop and line fields of StateChangeInfo are filled with plain numbers, so the enum values
// are converted here. The overload for LineState lets both kinds be written the same way.
int code(LoopState s) {
    return static_cast<int>(s);
}
int code(LineState s) {
    return static_cast<int>(s);
}

// Builds a report from a device that answers and has nothing wrong, which the cases then alter.
// The noAnswer flag has to be cleared explicitly: a default-constructed StateChangeInfo is what
// these tests use for a device that is silent.
zorvel_system::StateChangeInfo answer() {
    zorvel_system::StateChangeInfo info;
    info.noAnswer = false;
    info.badSize = false;
    info.loop1 = code(LoopState::Norm);
    info.loop2 = code(LoopState::Norm);
    info.line3 = code(LineState::Norm);
    info.line4 = code(LineState::Norm);
    info.type.setType(static_cast<unsigned>(zorvel_system::DeviceTypeCode::Fire));
    return info;
}

}  // namespace

// The class on the topic is the one the window and the alert command use, taken from the
// model's device: what it reports now, and nothing for a device that is not there.
TEST(AlarmClass, TheTopicCarriesTheSharedClassOfTheModelsDevice) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. It edits a fresh
        // normal report, so a case lists just what differs from normal.
        void (*change)(zorvel_system::StateChangeInfo&);
        const char* expected;
    };
    const Case cases[] = {
        {"all normal", [](zorvel_system::StateChangeInfo&) {}, "none"},
        {"loop fire beats tamper and supply",
         [](zorvel_system::StateChangeInfo& i) {
             // Three conditions at once, on the second loop rather than the first: fire has to win
             // over tamper, which alone gives "alarm", and over bad power, which alone gives
             // "fault".
             i.loop2 = code(LoopState::Fire);
             i.tamper = true;
             i.badPower = true;
         },
         "fire"},
        {"loop attention",
         [](zorvel_system::StateChangeInfo& i) { i.loop1 = code(LoopState::Attention); }, "alarm"},
        {"tamper", [](zorvel_system::StateChangeInfo& i) { i.tamper = true; }, "alarm"},
        {"loop break", [](zorvel_system::StateChangeInfo& i) { i.loop1 = code(LoopState::Break); },
         "fault"},
        {"bad power", [](zorvel_system::StateChangeInfo& i) { i.badPower = true; }, "fault"},
        {"no answer: lost, whatever it said before",
         [](zorvel_system::StateChangeInfo& i) { i = zorvel_system::StateChangeInfo(); }, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zorvel_system::SystemControl control;
        zorvel_system::StateChangeInfo first = answer();
        // Every case starts from a fire on loop 1, so a class that stuck from the earlier report
        // would show. In "all normal" the device goes from fire to "none".
        first.loop1 = code(LoopState::Fire);
        zorvel_system::StateChangeInfo info = answer();
        c.change(info);
        // The order matters: the fire report goes in first and the case's report replaces it. The
        // braced list copies both, so the change has to be made before the loop.
        for (const auto& step : {first, info}) {
            zorvel_system::EventCreator creator(control, 4);
            control.device(4).update(step, creator);
        }
        const DeviceState state = stateOf(4, control.device(4), false, 0, 0);
        // Expected is wrapped in a std::string so that the text is compared, not an address. The
        // next line checks that the JSON carries the same word.
        EXPECT_EQ(alarms::className(state.alarmClass), std::string(c.expected));
        EXPECT_EQ(nlohmann::json::parse(stateJson(state))["alarm_class"], c.expected);
    }
}

TEST(DeviceState, JsonCarriesTheWholeStateOfTheModelsDevice) {
    zorvel_system::SystemControl control;
    zorvel_system::StateChangeInfo info;
    info.noAnswer = false;
    info.badSize = false;
    info.tamper = true;
    info.loop1 = code(LoopState::Fire);
    info.loop2 = code(LoopState::Norm);
    info.line3 = code(LineState::Triggered);
    info.line4 = code(LineState::Norm);
    info.type.setType(static_cast<unsigned>(zorvel_system::DeviceTypeCode::Fire));
    {
        // The braces end the creator's life before the state is read below.
        zorvel_system::EventCreator creator(control, 9);
        control.device(9).update(info, creator);
    }
    // The arguments after the device are not taken from it: true becomes the "extended" protocol,
    // 3 the CRC error count, and the last one the time of change in milliseconds since 1970.
    const DeviceState state = stateOf(9, control.device(9), true, 3, 1765800000123);
    const auto j = nlohmann::json::parse(stateJson(state));
    EXPECT_EQ(j["address"], 9);
    EXPECT_EQ(j["present"], true);
    EXPECT_EQ(j["protocol"], "extended");
    EXPECT_EQ(j["type"]["code"], static_cast<int>(zorvel_system::DeviceTypeCode::Fire));
    // The code is checked through the enum and the text through the number 6, so the test passes
    // only while both mean the same type. The loop text below is checked the same way.
    EXPECT_EQ(j["type"]["text"], zorvel_system::DeviceType::typeText(6));
    ASSERT_EQ(j["loops"].size(), 2u);
    EXPECT_EQ(j["loops"][0]["number"], 1);
    EXPECT_EQ(j["loops"][0]["code"], code(LoopState::Fire));
    EXPECT_EQ(j["loops"][0]["text"], zorvel_system::Loop::stateText(6));
    // Line numbers continue after the two loops, so index 0 of the lines array is number 3 and
    // index 1 is number 4.
    EXPECT_EQ(j["lines"][0]["number"], 3);
    EXPECT_EQ(j["lines"][0]["code"], code(LineState::Triggered));
    EXPECT_EQ(j["lines"][1]["number"], 4);
    EXPECT_EQ(j["tamper"], true);
    EXPECT_EQ(j["outs_failure"], false);
    EXPECT_EQ(j["bad_power"], false);
    EXPECT_EQ(j["crc_errors"], 3);
    EXPECT_EQ(j["wrong_protocol"], false);
    EXPECT_EQ(j["alarm_class"], "fire");
    EXPECT_EQ(j["changed_ms"], 1765800000123);
    // 1765800000 seconds are 20437.5 days after the start of 1970, which gives noon UTC, and the
    // remaining 123 milliseconds become the fraction.
    EXPECT_EQ(j["changed"], "2025-12-15T12:00:00.123Z");

    DeviceState later = state;
    // A new time alone does not make a state different, but one more CRC error does. The time
    // stays shifted for the second check, which still has to fail because of the counter.
    later.changedMs += 1000;
    EXPECT_TRUE(later.sameAs(state));
    later.crcErrors += 1;
    EXPECT_FALSE(later.sameAs(state));

    // Left at its defaults, so it stands for no answer. Device 9 was on fire a moment ago, and the
    // silent report must clear both its presence and its class.
    zorvel_system::StateChangeInfo silent;
    {
        zorvel_system::EventCreator creator(control, 9);
        control.device(9).update(silent, creator);
    }
    // The protocol reads "standard" because false is passed here, not because the device fell
    // silent.
    const auto gone = nlohmann::json::parse(stateJson(stateOf(9, control.device(9), false, 3, 0)));
    EXPECT_EQ(gone["present"], false);
    EXPECT_EQ(gone["protocol"], "standard");
    EXPECT_EQ(gone["alarm_class"], "none");
}

// Each sensor from its own condition: a fire hides neither a fault nor a tamper.
TEST(DeviceState, EachClassIsReportedOnItsOwn) {
    struct Case {
        const char* name;
        void (*change)(zorvel_system::StateChangeInfo&);
        // Three independent answers, unlike the single alarm_class, where the strongest condition
        // wins. A fire on loop 1 with a break on loop 2 gives fire and fault but no alarm; a
        // triggered line counts as alarm, not as fire.
        bool fire, alarm, fault;
    };
    const Case cases[] = {
        {"all normal", [](zorvel_system::StateChangeInfo&) {}, false, false, false},
        {"fire and a loop fault",
         [](zorvel_system::StateChangeInfo& i) {
             i.loop1 = code(LoopState::Fire);
             i.loop2 = code(LoopState::Break);
         },
         true, false, true},
        {"fire and tamper",
         [](zorvel_system::StateChangeInfo& i) {
             i.loop1 = code(LoopState::Fire);
             i.tamper = true;
         },
         true, true, false},
        {"line triggered and bad power",
         [](zorvel_system::StateChangeInfo& i) {
             i.line3 = code(LineState::Triggered);
             i.badPower = true;
         },
         false, true, true},
        {"line fault", [](zorvel_system::StateChangeInfo& i) { i.line4 = code(LineState::Fault); },
         false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new model for each case, so a condition set by one case cannot leak into the next.
        zorvel_system::SystemControl control;
        zorvel_system::StateChangeInfo info = answer();
        c.change(info);
        zorvel_system::EventCreator creator(control, 4);
        control.device(4).update(info, creator);
        const auto j = nlohmann::json::parse(stateJson(stateOf(4, control.device(4), false, 0, 0)));
        EXPECT_EQ(j["fire"], c.fire);
        EXPECT_EQ(j["alarm"], c.alarm);
        EXPECT_EQ(j["fault"], c.fault);
    }
}

TEST(Discovery, FiveBinarySensorsPerDeviceAvailableWithTheSiteAndTheDevice) {
    const auto configs = discoveryConfigs("north", 12);
    ASSERT_EQ(configs.size(), 5u);
    // Keyed by unique_id, so the order of the configs does not matter. Two configs with the same
    // id would overwrite each other and leave fewer than five entries, which fails the final
    // comparison.
    std::map<std::string, std::string> classes;
    for (const Discovery& d : configs) {
        const auto j = nlohmann::json::parse(d.payload);
        SCOPED_TRACE(d.topic);
        // The site is a level of its own, so that an ACL pattern can hold a monitor to it.
        EXPECT_EQ(d.topic.rfind("homeassistant/binary_sensor/north/12_", 0), 0u);
        EXPECT_EQ(d.topic.substr(d.topic.size() - 7), "/config");
        EXPECT_EQ(j["state_topic"], "kestrava/north/device/12");
        EXPECT_FALSE(j.contains("object_id"));
        // The entity id must be built from the unique_id of the same payload, so the two cannot
        // drift apart.
        EXPECT_EQ(j["default_entity_id"], "binary_sensor." + j["unique_id"].get<std::string>());
        // In Home Assistant this mode makes an entity available only while every listed topic
        // reports it so. The device topic can therefore switch a sensor off even when the site is
        // online.
        EXPECT_EQ(j["availability_mode"], "all");
        ASSERT_GE(j["availability"].size(), 1u);
        EXPECT_EQ(j["availability"][0]["topic"], "kestrava/north/status");
        EXPECT_EQ(j["availability"][0]["payload_available"], "online");
        const bool connectivity = j["device_class"] == "connectivity";
        // Whether a device answers is the one thing known of a device that does not.
        ASSERT_EQ(j["availability"].size(), connectivity ? 1u : 2u);
        // The second availability topic is the one the sensor also reads its state from, so a
        // single published message carries both.
        if (!connectivity) {
            EXPECT_EQ(j["availability"][1]["topic"], "kestrava/north/device/12");
        }
        EXPECT_EQ(j["device"]["identifiers"][0], "kestrava_north_12");
        EXPECT_EQ(j["device"]["manufacturer"], "Зорвел");
        classes[j["unique_id"]] = j["device_class"];
    }
    const std::map<std::string, std::string> expected = {
        {"kestrava_north_12_fire", "smoke"},
        {"kestrava_north_12_alarm", "safety"},
        {"kestrava_north_12_tamper", "tamper"},
        {"kestrava_north_12_problem", "problem"},
        {"kestrava_north_12_connectivity", "connectivity"},
    };
    EXPECT_EQ(classes, expected);
}

namespace {

// A state that stateJson writes is read back field for field; what a console cannot trust is
// not read at all.
TEST(DeviceStateParse, WhatIsPublishedIsReadBack) {
    DeviceState s;
    // Addresses 117 and, further down, 0 are read back, while the next test has 128 and -1
    // refused.
    s.address = 117;
    s.present = true;
    s.extendedProtocol = true;
    s.type = 6;
    s.typeText = "Пожарный";
    // The two loops get different codes, and so do the two lines, so a swap on the way through
    // JSON would not go unnoticed.
    s.loops = {6, 1};
    s.lines = {2, 1};
    s.tamper = true;
    s.badPower = true;
    s.crcErrors = 12;
    s.alarmClass = AlarmClass::Fire;
    s.changedMs = 1765800000123;
    const std::optional<DeviceState> back = parseStateJson(stateJson(s));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->sameAs(s));
    // Checked apart from sameAs, which ignores the time of change.
    EXPECT_EQ(back->changedMs, s.changedMs);
    EXPECT_EQ(back->typeText, s.typeText);
    EXPECT_EQ(back->alarmClass, AlarmClass::Fire);

    // Sets the two flags that the first state left alone and keeps the other fields at their
    // defaults, so a nearly empty state also has to survive the round trip.
    DeviceState absent;
    absent.address = 0;
    absent.outsFailure = true;
    absent.wrongProtocol = true;
    const std::optional<DeviceState> none = parseStateJson(stateJson(absent));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->sameAs(absent));
}

TEST(DeviceStateParse, WhatIsNotAStateIsRefused) {
    // The payloads range from text that is not JSON, through a missing, fractional or out-of-range
    // address, to nested values of the wrong shape. A loop numbered 3 is refused although 3 is a
    // valid number for a line, and so are a negative line code and a negative error count.
    const char* const bad[] = {
        "",
        "not json",
        "[1,2]",
        R"({"present":true})",
        R"({"address":"5","present":true})",
        R"({"address":128,"present":true})",
        R"({"address":-1,"present":true})",
        R"({"address":5.5,"present":true})",
        R"({"address":5,"present":"yes"})",
        R"({"address":5,"loops":[{"number":3,"code":1}]})",
        R"({"address":5,"loops":{"number":1}})",
        R"({"address":5,"lines":[{"number":3,"code":-4}]})",
        R"({"address":5,"crc_errors":-1})",
        R"({"address":5,"type":{"code":"x"}})",
    };
    for (const char* payload : bad) {
        SCOPED_TRACE(payload);
        // Refusal means an empty optional. An exception, even on text that is not JSON at all,
        // would fail the test as well.
        EXPECT_FALSE(parseStateJson(payload));
    }
}

}  // namespace
