/*
 * Takes a snapshot of a device, writes it as the JSON of its state topic, reads that JSON back,
 * and builds the Home Assistant configs that point at the same topic. The gateway calls stateOf,
 * then keepLastKnown for a device that went absent, then sameAs to decide whether stateJson's text
 * has to be published. The key names tie the functions together: parseStateJson looks up what
 * stateJson wrote, and the templates in discoveryConfigs read present, tamper, fire, alarm and
 * fault from it, so a key has to be renamed in all of them at once.
 */
#include "mqtt_gateway/DeviceState.h"

#include <nlohmann/json.hpp>

#include "alarms/AlarmClass.h"
#include "journal/Export.h"
#include "zorvel_system/Device.h"
#include "zorvel_system/States.h"

namespace mqtt_gateway {

// The time is left out because the gateway stamps each snapshot with the current one, so no two
// would compare equal. crcErrors is in, so a counted error alone is enough to republish. A field
// added to DeviceState but not here would change without being published.
bool DeviceState::sameAs(const DeviceState& o) const {
    return address == o.address && present == o.present && extendedProtocol == o.extendedProtocol &&
           type == o.type && typeText == o.typeText && loops == o.loops && lines == o.lines &&
           tamper == o.tamper && outsFailure == o.outsFailure && badPower == o.badPower &&
           wrongProtocol == o.wrongProtocol && crcErrors == o.crcErrors &&
           alarmClass == o.alarmClass;
}

// Only what the device itself reported is copied; presence, protocol, CRC count and time stay
// those of the new snapshot. This has to run before sameAs, or the fields of an absent device
// would be compared instead of its last known ones. alarmClass goes along with the loops, lines
// and flags so that alarm_class and the fire, alarm and fault derived from them still agree.
void DeviceState::keepLastKnown(const DeviceState& known) {
    type = known.type;
    typeText = known.typeText;
    loops = known.loops;
    lines = known.lines;
    tamper = known.tamper;
    outsFailure = known.outsFailure;
    badPower = known.badPower;
    alarmClass = known.alarmClass;
}

DeviceState stateOf(int address, const zorvel_system::Device& device, bool extendedProtocol,
                    std::uint64_t crcErrors, std::int64_t changedMs) {
    DeviceState s;
    s.address = address;
    s.present = device.present();
    s.extendedProtocol = extendedProtocol;
    s.type = device.type().type();
    s.typeText = device.type().text();
    s.loops = {device.loop1().state(), device.loop2().state()};
    s.lines = {device.line3().state(), device.line4().state()};
    s.tamper = device.tamper();
    s.outsFailure = device.outsFailure();
    s.badPower = device.badPower();
    s.wrongProtocol = device.wrongProtocolReported();
    s.crcErrors = crcErrors;
    // The window, the alert command and the gateway must never disagree on how bad a device is.
    s.alarmClass = alarms::worstClass(device);
    s.changedMs = changedMs;
    return s;
}

std::string stateJson(const DeviceState& s) {
    nlohmann::ordered_json j;
    j["address"] = s.address;
    j["present"] = s.present;
    j["protocol"] = s.extendedProtocol ? "extended" : "standard";
    j["type"] = {{"code", s.type}, {"text", s.typeText}};
    nlohmann::ordered_json loops = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < s.loops.size(); ++i) {
        loops.push_back({{"number", static_cast<int>(i) + 1},
                         {"code", s.loops[i]},
                         {"text", zorvel_system::Loop::stateText(s.loops[i])}});
    }
    j["loops"] = loops;
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < s.lines.size(); ++i) {
        lines.push_back({{"number", static_cast<int>(i) + 3},
                         {"code", s.lines[i]},
                         {"text", zorvel_system::SignalLine::stateText(s.lines[i])}});
    }
    j["lines"] = lines;
    j["tamper"] = s.tamper;
    j["outs_failure"] = s.outsFailure;
    j["bad_power"] = s.badPower;
    j["crc_errors"] = s.crcErrors;
    j["wrong_protocol"] = s.wrongProtocol;
    j["alarm_class"] = alarms::className(s.alarmClass);
    // Indexed by the numeric value of AlarmClass, so every value has to lie within 0-3, and a
    // further class needs a longer array. A loop of class Fire together with badPower sets both
    // fire and fault, where alarm_class has room for one name.
    bool classes[4] = {};
    for (int loop : s.loops) {
        classes[static_cast<int>(alarms::loopClass(loop))] = true;
    }
    for (int line : s.lines) {
        classes[static_cast<int>(alarms::lineClass(line))] = true;
    }
    // The same flags worstClass weighs, each in its own class.
    classes[static_cast<int>(AlarmClass::Alarm)] |= s.tamper;
    classes[static_cast<int>(AlarmClass::Fault)] |= s.outsFailure || s.badPower;
    j["fire"] = classes[static_cast<int>(AlarmClass::Fire)];
    j["alarm"] = classes[static_cast<int>(AlarmClass::Alarm)];
    j["fault"] = classes[static_cast<int>(AlarmClass::Fault)];
    j["changed_ms"] = s.changedMs;
    j["changed"] = journal::utcIsoText(s.changedMs);
    // Compact, with Cyrillic left as UTF-8. The replace handler puts U+FFFD in place of bytes that
    // are not valid UTF-8, where the default one would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// For site "north" and address 5 the fire sensor gets the id kestrava_north_5_fire and the topic
// homeassistant/binary_sensor/north/5_fire/config. All the configs of one address carry the same
// device identifier, which is how Home Assistant groups them under one device.
std::vector<Discovery> discoveryConfigs(const std::string& site, int address) {
    struct Sensor {
        const char* key;
        const char* name;
        const char* deviceClass;
        const char* template_;
        bool needsPresence;
    };
    static const Sensor sensors[] = {
        {"fire", "Пожар", "smoke", "{{ 'ON' if value_json.fire else 'OFF' }}", true},
        {"alarm", "Тревога", "safety", "{{ 'ON' if value_json.alarm else 'OFF' }}", true},
        {"tamper", "Тампер", "tamper", "{{ 'ON' if value_json.tamper else 'OFF' }}", true},
        {"problem", "Неисправность", "problem", "{{ 'ON' if value_json.fault else 'OFF' }}", true},
        {"connectivity", "Связь", "connectivity", "{{ 'ON' if value_json.present else 'OFF' }}",
         false},
    };
    // Has to match the gateway's own base, or the sensors would listen to topics nobody publishes.
    const std::string base = "kestrava/" + site;
    const std::string stateTopic = base + "/device/" + std::to_string(address);
    const std::string id = "kestrava_" + site + "_" + std::to_string(address);
    nlohmann::ordered_json device = {
        {"identifiers", {id}},
        {"name", "Зорвел " + site + " #" + std::to_string(address)},
        {"manufacturer", "Зорвел"},
        {"model", "Зорвел"},
    };
    const nlohmann::ordered_json siteOnline = {
        {"topic", base + "/status"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
    };
    const nlohmann::ordered_json devicePresent = {
        {"topic", stateTopic},
        {"value_template", "{{ 'online' if value_json.present else 'offline' }}"},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
    };
    std::vector<Discovery> configs;
    for (const Sensor& s : sensors) {
        nlohmann::ordered_json j;
        j["name"] = s.name;
        j["unique_id"] = id + "_" + s.key;
        j["default_entity_id"] = "binary_sensor." + id + "_" + s.key;
        j["device_class"] = s.deviceClass;
        j["state_topic"] = stateTopic;
        j["value_template"] = s.template_;
        // Connectivity is not tied to presence: it would turn unavailable at the very moment it
        // should show OFF. With the mode "all" below, the other sensors need both topics to say
        // online.
        j["availability"] = s.needsPresence
                                ? nlohmann::ordered_json::array({siteOnline, devicePresent})
                                : nlohmann::ordered_json::array({siteOnline});
        j["availability_mode"] = "all";
        j["device"] = device;
        configs.push_back({"homeassistant/binary_sensor/" + site + "/" + std::to_string(address) +
                               "_" + s.key + "/config",
                           j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
    return configs;
}

// Only the address is required. Another field that is missing keeps its default from DeviceState,
// so a shorter payload is still accepted.
std::optional<DeviceState> parseStateJson(const std::string& payload) {
    const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (!j.is_object()) {
        return std::nullopt;
    }
    DeviceState s;
    const auto address = j.find("address");
    // The type is tested before the value is read, since get would throw on a string.
    if (address == j.end() || !address->is_number_integer() || address->get<std::int64_t>() < 0 ||
        address->get<std::int64_t>() > 127) {
        return std::nullopt;
    }
    s.address = address->get<int>();
    const auto flag = [&](const char* name, bool& to) {
        const auto it = j.find(name);
        if (it == j.end()) {
            return true;
        }
        if (!it->is_boolean()) {
            return false;
        }
        to = it->get<bool>();
        return true;
    };
    const auto integer = [](const nlohmann::json& v, std::int64_t low, std::int64_t high,
                            std::int64_t& to) {
        if (!v.is_number_integer() || v.get<std::int64_t>() < low || v.get<std::int64_t>() > high) {
            return false;
        }
        to = v.get<std::int64_t>();
        return true;
    };
    if (!flag("present", s.present) || !flag("tamper", s.tamper) ||
        !flag("outs_failure", s.outsFailure) || !flag("bad_power", s.badPower) ||
        !flag("wrong_protocol", s.wrongProtocol)) {
        return std::nullopt;
    }
    if (const auto it = j.find("protocol"); it != j.end()) {
        if (!it->is_string()) {
            return std::nullopt;
        }
        s.extendedProtocol = it->get<std::string>() == "extended";
    }
    if (const auto it = j.find("type"); it != j.end()) {
        std::int64_t code = 0;
        // The object test comes first because value() throws on anything else. A missing code
        // counts as 0, but one that is null or a string is refused.
        if (!it->is_object() || !integer(it->value("code", nlohmann::json(0)), 0, 255, code)) {
            return std::nullopt;
        }
        s.type = static_cast<int>(code);
        const auto text = it->find("text");
        if (text != it->end() && text->is_string()) {
            s.typeText = text->get<std::string>();
        }
    }
    const auto states = [&](const char* name, int first, std::array<int, 2>& to) {
        const auto it = j.find(name);
        if (it == j.end()) {
            return true;
        }
        if (!it->is_array()) {
            return false;
        }
        for (const nlohmann::json& one : *it) {
            std::int64_t number = 0;
            std::int64_t code = 0;
            if (!one.is_object() ||
                !integer(one.value("number", nlohmann::json()), first, first + 1, number) ||
                !integer(one.value("code", nlohmann::json()), 0, 255, code)) {
                return false;
            }
            to[static_cast<std::size_t>(number - first)] = static_cast<int>(code);
        }
        return true;
    };
    if (!states("loops", 1, s.loops) || !states("lines", 3, s.lines)) {
        return std::nullopt;
    }
    if (const auto it = j.find("crc_errors"); it != j.end()) {
        // The parser stores a non-negative integer as unsigned, so this refuses -1 and fractions
        // and still takes the full 64-bit range.
        if (!it->is_number_unsigned()) {
            return std::nullopt;
        }
        s.crcErrors = it->get<std::uint64_t>();
    }
    if (const auto it = j.find("changed_ms"); it != j.end()) {
        if (!it->is_number_integer()) {
            return std::nullopt;
        }
        s.changedMs = it->get<std::int64_t>();
    }
    if (const auto it = j.find("alarm_class"); it != j.end()) {
        if (!it->is_string()) {
            return std::nullopt;
        }
        const std::string name = it->get<std::string>();
        // Compared with the names className gives, the ones stateJson writes. An unknown name is
        // not refused and leaves the class at None.
        for (AlarmClass c :
             {AlarmClass::None, AlarmClass::Fault, AlarmClass::Alarm, AlarmClass::Fire}) {
            if (name == alarms::className(c)) {
                s.alarmClass = c;
            }
        }
    }
    return s;
}

}  // namespace mqtt_gateway
