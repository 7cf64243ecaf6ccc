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

int code(LoopState s) {
    return static_cast<int>(s);
}
int code(LineState s) {
    return static_cast<int>(s);
}

DeviceState normal() {
    DeviceState s;
    s.present = true;
    s.loops = {code(LoopState::Norm), code(LoopState::Norm)};
    s.lines = {code(LineState::Norm), code(LineState::Norm)};
    return s;
}

}  // namespace

TEST(AlarmClass, TheWorstOfLoopsLinesAndFlagsWins) {
    struct Case {
        const char* name;
        void (*change)(DeviceState&);
        AlarmClass expected;
    };
    const Case cases[] = {
        {"all normal", [](DeviceState&) {}, AlarmClass::None},
        {"lost, even in fire",
         [](DeviceState& s) {
             s.present = false;
             s.loops[0] = code(LoopState::Fire);
         },
         AlarmClass::None},
        {"loop fire", [](DeviceState& s) { s.loops[1] = code(LoopState::Fire); }, AlarmClass::Fire},
        {"loop attention", [](DeviceState& s) { s.loops[0] = code(LoopState::Attention); },
         AlarmClass::Alarm},
        {"loop triggered", [](DeviceState& s) { s.loops[0] = code(LoopState::Triggered); },
         AlarmClass::Alarm},
        {"loop break", [](DeviceState& s) { s.loops[0] = code(LoopState::Break); },
         AlarmClass::Fault},
        {"loop short", [](DeviceState& s) { s.loops[1] = code(LoopState::ShortCircuit); },
         AlarmClass::Fault},
        {"loop disabled", [](DeviceState& s) { s.loops[1] = code(LoopState::Disabled); },
         AlarmClass::None},
        {"line triggered", [](DeviceState& s) { s.lines[1] = code(LineState::Triggered); },
         AlarmClass::Alarm},
        {"line fault", [](DeviceState& s) { s.lines[0] = code(LineState::Fault); },
         AlarmClass::Fault},
        {"tamper", [](DeviceState& s) { s.tamper = true; }, AlarmClass::Alarm},
        {"bad power", [](DeviceState& s) { s.badPower = true; }, AlarmClass::Fault},
        {"outputs", [](DeviceState& s) { s.outsFailure = true; }, AlarmClass::Fault},
        {"wrong protocol", [](DeviceState& s) { s.wrongProtocol = true; }, AlarmClass::None},
        {"fire beats tamper and fault",
         [](DeviceState& s) {
             s.tamper = true;
             s.badPower = true;
             s.loops[1] = code(LoopState::Fire);
         },
         AlarmClass::Fire},
        {"alarm beats fault",
         [](DeviceState& s) {
             s.loops[0] = code(LoopState::Break);
             s.lines[1] = code(LineState::Triggered);
         },
         AlarmClass::Alarm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceState s = normal();
        c.change(s);
        EXPECT_EQ(worstAlarmClass(s), c.expected);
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
        zorvel_system::EventCreator creator(control, 9);
        control.device(9).update(info, creator);
    }
    const DeviceState state = stateOf(9, control.device(9), true, 3, 1765800000123);
    const auto j = nlohmann::json::parse(stateJson(state));
    EXPECT_EQ(j["address"], 9);
    EXPECT_EQ(j["present"], true);
    EXPECT_EQ(j["protocol"], "extended");
    EXPECT_EQ(j["type"]["code"], static_cast<int>(zorvel_system::DeviceTypeCode::Fire));
    EXPECT_EQ(j["type"]["text"], zorvel_system::DeviceType::typeText(6));
    ASSERT_EQ(j["loops"].size(), 2u);
    EXPECT_EQ(j["loops"][0]["number"], 1);
    EXPECT_EQ(j["loops"][0]["code"], code(LoopState::Fire));
    EXPECT_EQ(j["loops"][0]["text"], zorvel_system::Loop::stateText(6));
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
    EXPECT_EQ(j["changed"], "2025-12-15T12:00:00.123Z");

    DeviceState later = state;
    later.changedMs += 1000;
    EXPECT_TRUE(later.sameAs(state));
    later.crcErrors += 1;
    EXPECT_FALSE(later.sameAs(state));

    zorvel_system::StateChangeInfo silent;
    {
        zorvel_system::EventCreator creator(control, 9);
        control.device(9).update(silent, creator);
    }
    const auto gone = nlohmann::json::parse(stateJson(stateOf(9, control.device(9), false, 3, 0)));
    EXPECT_EQ(gone["present"], false);
    EXPECT_EQ(gone["protocol"], "standard");
    EXPECT_EQ(gone["alarm_class"], "none");
}

TEST(Discovery, FiveBinarySensorsPerDeviceWithTheSiteStatusAsAvailability) {
    const auto configs = discoveryConfigs("north", 12);
    ASSERT_EQ(configs.size(), 5u);
    std::map<std::string, std::string> classes;
    for (const Discovery& d : configs) {
        const auto j = nlohmann::json::parse(d.payload);
        EXPECT_EQ(d.topic.rfind("homeassistant/binary_sensor/kestrava_north_12/", 0), 0u)
            << d.topic;
        EXPECT_EQ(d.topic.substr(d.topic.size() - 7), "/config");
        EXPECT_EQ(j["state_topic"], "kestrava/north/device/12");
        EXPECT_EQ(j["availability_topic"], "kestrava/north/status");
        EXPECT_EQ(j["payload_available"], "online");
        EXPECT_EQ(j["payload_not_available"], "offline");
        EXPECT_EQ(j["device"]["identifiers"][0], "kestrava_north_12");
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
