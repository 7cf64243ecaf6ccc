/*
 * Supplies the list of kind names, the check of site names and the comparison of entries; the list
 * is the only state kept.
 */
#include "journal/Entry.h"

#include <algorithm>

namespace journal {

const std::vector<std::string>& kindNames() {
    // Built on the first call and shared from then on, so callers may keep the reference.
    static const std::vector<std::string> names = {
        kind::Loop,          kind::Line,        kind::Tamper,      kind::OutsFailure,
        kind::BadPower,      kind::CrcError,    kind::DeviceFound, kind::DeviceLost,
        kind::WrongProtocol, kind::DeviceReset, kind::DeviceType,  kind::Command,
        kind::Answer,        kind::System,      kind::Disconnect,  kind::Reconnect,
        kind::Ack,
    };
    return names;
}

bool isKindName(const std::string& name) {
    const auto& names = kindNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isSiteNameChar(char c) {
    // The bytes of a non-ASCII letter are above 127 and fall outside all three ranges.
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
           c == '_';
}

bool isSiteName(const std::string& name) {
    // all_of is true for an empty string, so emptiness needs its own check.
    return !name.empty() && std::all_of(name.begin(), name.end(), isSiteNameChar);
}

// Compares all fields, so a field added to Entry must be added here.
bool Entry::operator==(const Entry& o) const {
    return id == o.id && timeMs == o.timeMs && session == o.session && address == o.address &&
           kind == o.kind && number == o.number && state == o.state && text == o.text &&
           line == o.line && message == o.message && arguments == o.arguments && site == o.site &&
           siteEventId == o.siteEventId;
}

}  // namespace journal
