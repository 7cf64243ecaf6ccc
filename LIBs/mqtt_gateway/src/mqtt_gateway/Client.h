#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "mqtt_gateway/Options.h"

struct mosquitto;
struct mosquitto_message;

namespace mqtt_gateway {

// The one way our programs connect to a broker, shared by the site's gateway and the central
// console: the settings checked by makeClientOptions (Options.h), then a libmosquitto client
// made by newClient, then attempts spaced by a Backoff, all run by a Connection on the owner's
// network thread.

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

// What a Connection's owner does with the broker's side; called on the network thread, the
// ones named so from inside libmosquitto's callbacks (where publishing takes the library's
// locks in the other order than elsewhere: note what is to be done and do it after turn()).
class ConnectionOwner {
public:
    virtual ~ConnectionOwner() = default;
    // Milliseconds of the owner's clock (injected in tests); attempts are spaced by it.
    virtual std::int64_t now() const = 0;
    // The broker accepted us (inside a callback).
    virtual void connectionMade() = 0;
    // An attempt failed or the connection went, as a reason code; `wasConnected` tells the
    // two apart. The next attempt is already set.
    virtual void connectionLost(const std::string& reason, bool wasConnected) = 0;
    // A message came (inside a callback). Its fields are the library's: copy what is kept.
    virtual void received(const mosquitto_message& message) = 0;
    // The broker acknowledged a QoS 1 publication (inside a callback).
    virtual void published(int /*mid*/) {}
    // True holds back reading from the broker for this turn, which then leaves what it has
    // not sent with the broker (its persistent session keeps it).
    virtual bool holdReading() { return false; }
};

// One client's connection to the broker and the network loop around it: connects when an
// attempt is due (the address at the first, a reconnect after), waits on the socket and on a
// wake event, lets the library read, write and keep alive, and on a failure or a drop sets
// the next attempt by the Backoff and tells the owner why. The reason of a failure is the
// broker's refusal or what the library logged of a TLS handshake, when either said anything;
// otherwise the library's error code.
//
// Threads: made, turned and destroyed on the owner's network thread (or before it starts and
// after it ends); wake(), requestStop(), stopRequested() and connected() from any thread.
class Connection {
public:
    // Throws as newClient does, and std::runtime_error when no wake event can be made.
    Connection(const std::string& clientId, bool cleanSession, const ClientOptions& options,
               ConnectionOwner& owner);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // For what the owner sends and subscribes to, and its last will.
    mosquitto* handle() const { return mosq; }

    // One turn of the loop: an attempt when one is due and no socket is open, then a wait of
    // at most a quarter of a second (less when the next attempt comes sooner) for the broker
    // or wake(), then whatever the socket is ready for.
    void turn();
    // Ends the current wait in turn() at once.
    void wake();
    // More from the broker is waiting on the socket now, for the next turn to read. Lets an
    // owner gather what arrived together before doing the costly part once for all of it.
    bool readable() const;

    // The owner's loop runs until this is asked for; a drop seen after it is no outage.
    void requestStop() {
        stopping.store(true);
        wake();
    }
    void clearStop() { stopping.store(false); }
    bool stopRequested() const { return stopping.load(); }

    bool connected() const { return connected_.load(); }
    // The owner's loop has ended: connected no more, whatever the library says later.
    void closed() {
        connected_.store(false);
        socketOpen = false;
    }

private:
    void connectNow();
    void lost(const std::string& reason);

    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    ConnectionOwner& owner;
    const BrokerUrl broker;
    const int keepAliveS;
    mosquitto* mosq = nullptr;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> connected_{false};
    bool socketOpen = false;
    bool attemptedOnce = false;
    std::string lastError;
    std::int64_t nextAttemptMs = 0;
    Backoff backoff;
};

}  // namespace mqtt_gateway
