#pragma once

#include <string>

#include "mqtt_gateway/Options.h"

struct mosquitto;

namespace mqtt_gateway {

// The one way our programs connect to a broker, shared by the site's gateway and the central
// console: the settings checked by makeClientOptions (Options.h), then a libmosquitto client
// made by newClient, then attempts spaced by a Backoff. Each owner runs its own network loop.

// A libmosquitto client speaking MQTT 3.1.1, with the user and password and, for mqtts://,
// TLS checked against the CA file or the system's certificate store. `cleanSession` false
// keeps a persistent session on the broker under `clientId`. Throws OptionsError
// ("ca_rejected") when the CA file is not accepted, std::runtime_error when the library
// cannot make a client at all.
mosquitto* newClient(const std::string& clientId, bool cleanSession, void* self,
                     const ClientOptions& options);

// A refusal in the broker's CONNACK (MQTT 3.1.1 codes), as a reason code.
std::string refusalReason(int connackCode);
// A libmosquitto error code, as a reason code.
std::string libraryErrorReason(int rc);
// What libmosquitto's error log line says of a failed TLS handshake, as a reason code; empty
// when the line is not about one. `already` is what an earlier line of the same failure said:
// the first says most.
std::string tlsLogReason(const char* line, const std::string& already);

// Time between attempts to connect: from minMs, doubled after each failure up to maxMs, back
// to minMs once connected.
class Backoff {
public:
    Backoff(int minMs, int maxMs) : minMs(minMs), maxMs(maxMs), current(minMs) {}
    // The wait before the next attempt; the one after it will be longer.
    int next() {
        const int wait = current;
        current = current * 2 < maxMs ? current * 2 : maxMs;
        return wait;
    }
    void reset() { current = minMs; }

private:
    int minMs;
    int maxMs;
    int current;
};

}  // namespace mqtt_gateway
