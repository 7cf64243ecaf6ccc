#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zorvel_system/MessageId.h"

namespace journal {

// The stable names of the kinds of event, as stored in the `kind` column and accepted by the
// filters. They are part of the file format: people query them with the sqlite3 shell, so a
// name never changes once written. `ack` is reserved for acknowledgements recorded later.
namespace kind {
inline constexpr const char* Loop = "loop";
inline constexpr const char* Line = "line";
inline constexpr const char* Tamper = "tamper";
inline constexpr const char* OutsFailure = "outs_failure";
inline constexpr const char* BadPower = "bad_power";
inline constexpr const char* CrcError = "crc_error";
inline constexpr const char* DeviceFound = "device_found";
inline constexpr const char* DeviceLost = "device_lost";
inline constexpr const char* WrongProtocol = "wrong_protocol";
inline constexpr const char* DeviceReset = "device_reset";
inline constexpr const char* DeviceType = "device_type";
inline constexpr const char* Command = "command";
inline constexpr const char* Answer = "answer";
inline constexpr const char* System = "system";
inline constexpr const char* Disconnect = "disconnect";
inline constexpr const char* Reconnect = "reconnect";
inline constexpr const char* Ack = "ack";
}  // namespace kind

// The identifiers of the program's own messages, stored in the `message` column with their
// arguments as a JSON array of strings in `arguments` (["/dev/ttyUSB0"]). Like the kind names
// they are part of the file format: a row keeps its identifier for as long as the file lives
// and every later version words it, so an identifier and the order of its arguments never
// change once written. Rows written before the columns existed, and messages said without an
// identifier, have none; their `text` is then all they say.
namespace message = zorvel_system::message;

// Every name above, in that order.
const std::vector<std::string>& kindNames();
bool isKindName(const std::string& name);

// A site's name is one level of every MQTT topic of the site and part of the broker's user
// names, so it holds Latin letters, digits, - and _ only, whatever the locale; never empty.
bool isSiteNameChar(char c);
bool isSiteName(const std::string& name);

// One row of the `events` table. `id` and `session` are given by the journal when it commits
// the entry; the rest is what the monitor logged.
struct Entry {
    std::int64_t id = 0;
    std::int64_t timeMs = 0;  // UTC, milliseconds since 1970
    std::int64_t session = 0;
    std::optional<int> address;  // none for the monitor's own messages
    std::string kind;
    std::optional<int> number;           // loop or line number
    std::optional<int> state;            // loop or line state code
    std::string text;                    // as the log shows it, without the time; Russian
    std::string line;                    // the whole log line; Russian
    std::string message;                 // a message:: identifier, or empty
    std::vector<std::string> arguments;  // the message's, in its order
    // A central console's journal holds the events of many sites: the site a row is about
    // (empty for a monitor's own installation), and for an event a site published, that
    // event's id in the site's own journal. With the time, they identify a site's event (a site's
    // journal started anew counts from 1 again): a file holds it
    // once, however often the broker delivers it.
    std::string site;
    std::optional<std::int64_t> siteEventId;

    bool operator==(const Entry& other) const;
};

}  // namespace journal
