#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "journal/Render.h"
#include "mqtt_gateway/Command.h"

namespace zorvel_system {
class Device;
}

namespace mqtt_gateway {

// A value the user gave that cannot work. reason() says which as a code of
// zorvel_system/Reason.h, for each front-end to word in its reader's language; what() is the
// Russian wording of it.
class OptionsError : public std::invalid_argument {
public:
    explicit OptionsError(const std::string& reason);
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// Why a file the settings name (the password file, the CA certificate) cannot be read, as a
// reason code, or none when it is a readable regular file. It does not wait: a FIFO or a
// device, which would hang a read, is refused as not a file.
std::optional<std::string> unreadableFile(const std::string& path);

struct BrokerUrl {
    bool tls = false;
    std::string host;
    int port = 0;

    // mqtt://host:port or mqtts://host:port, as it names the broker in messages and marks.
    std::string text() const;
};

// mqtt://host[:port] (1883 by default) or mqtts://host[:port] (8883); an IPv6 address in
// brackets. Throws OptionsError.
BrokerUrl parseBrokerUrl(const std::string& url);

// Letters, digits, - and _: the site is one level of every topic, so it may hold no / + #.
bool isValidSiteName(const std::string& site);
// The host name with every other character made _, for a site nobody named.
std::string siteFromHostName(const std::string& hostName);

// What any of our clients needs to reach a broker, checked. The password is never logged,
// printed or put into a message.
struct ClientOptions {
    BrokerUrl broker;
    std::string user;
    std::string password;
    std::string caFile;
    int keepAliveS = 10;
    int retryMinMs = 500;
    int retryMaxMs = 5000;
};

// Checks a broker's URL, user, password file and CA file, and reads the password (from the
// file; without one, `environmentPassword` if given). Throws OptionsError.
ClientOptions makeClientOptions(const std::string& url, const std::string& user,
                                const std::string& passwordFile, const std::string& caFile,
                                const std::optional<std::string>& environmentPassword);

// What the command line gives, before it is checked.
struct GatewaySettings {
    std::string url;
    std::string site;  // empty: the host name, sanitised
    std::string user;
    std::string passwordFile;  // empty: the KESTRAVA_MQTT_PASSWORD environment variable
    std::string caFile;        // mqtts:// only; empty: the system's certificate store
    bool commands = false;
};

struct GatewayOptions {
    BrokerUrl broker;
    std::string site;
    std::string user;
    // Never logged, never printed, never put into a message.
    std::string password;
    std::string caFile;
    bool commands = false;

    std::string journalPath;
    // Which machine this is, to tell a monitor's earlier run from another machine's monitor of
    // the same site; empty: a digest of /etc/machine-id.
    std::string machine;
    int keepAliveS = 10;
    int retryMinMs = 500;
    int retryMaxMs = 5000;

    // The device's state, read from a listener callback on the engine's thread with the
    // control's mutex held (SystemControl::device); nothing else calls it.
    std::function<zorvel_system::Device(int address)> readDevice;
    // The protocol variant in use: the extended one (addresses 0 to 127) when true.
    std::function<bool()> newProtocol;
    // The gateway's own messages for the operator's log, on the gateway's thread.
    std::function<void(const journal::ProgramMessage&)> onMessage;
    // A command that passed validation, on the gateway's thread; it may wait for the bus.
    // Its answer says whether it was queued, merged into the same command still waiting, or
    // refused (the queue is full); empty means queued.
    std::function<CommandOutcome(const Command&)> onCommand;
    // After a command onCommand was given has its row through onMessage and its answer: what
    // onCommand took may be carried out from now on, never before, so that the record shows
    // a command received before what it did. On the gateway's thread.
    std::function<void()> onCommandRecorded;
    // Why a valid command cannot be carried out by this monitor; empty when it can. Asked
    // before onCommand, on the gateway's thread.
    std::function<std::string(const Command&)> refuseCommand;
    // UTC milliseconds; the system clock when empty.
    std::function<std::int64_t()> clock;

    ClientOptions client() const {
        return {broker, user, password, caFile, keepAliveS, retryMinMs, retryMaxMs};
    }
};

// Checks the settings and reads the password; throws OptionsError. `hostName` is the default
// site, `environmentPassword` the value of KESTRAVA_MQTT_PASSWORD if set.
GatewayOptions makeOptions(const GatewaySettings& settings, const std::string& hostName,
                           const std::optional<std::string>& environmentPassword);
// The same with the machine's host name and the process environment.
GatewayOptions makeOptions(const GatewaySettings& settings);

// What makeOptions would refuse in settings saved for later (the window's options), as a
// reason code, or none. The environment's password is not looked at.
std::optional<std::string> settingsProblem(const GatewaySettings& settings);

}  // namespace mqtt_gateway
