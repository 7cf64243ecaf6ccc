/*
 * Keeps one MQTT connection alive on top of libmosquitto, driven by repeated calls to turn()
 * instead of the library's own thread. Each turn connects if an attempt is due, waits on the
 * socket and a wake descriptor together, and lets the library read, write and do its periodic
 * work. The library's callbacks hand results to the owner. Failure reasons gather in `lastError`
 * until lost() closes the state, sets the time of the next attempt and tells the owner.
 */
#include "mqtt_gateway/Client.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "zorvel_system/Reason.h"

namespace mqtt_gateway {

namespace {

// Longest wait of one turn in milliseconds; it bounds how late the library's periodic work runs
// and the owner's hold is asked for again.
constexpr int kPollMs = 250;

void initLibrary() {
    // A function-local static is initialized exactly once, even if several threads create clients
    // at the same time.
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

}  // namespace

// `self` comes back as the user pointer in every callback. The caller owns the returned client and
// must destroy it; failures are thrown, so the result is never null.
mosquitto* newClient(const std::string& clientId, bool cleanSession, void* self,
                     const ClientOptions& options) {
    initLibrary();
    mosquitto* mosq = mosquitto_new(clientId.c_str(), cleanSession, self);
    if (mosq == nullptr) {
        throw std::runtime_error("MQTT: не удаётся создать клиента");
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!options.user.empty()) {
        mosquitto_username_pw_set(mosq, options.user.c_str(),
                                  options.password.empty() ? nullptr : options.password.c_str());
    }
    if (options.broker.tls) {
        // Gives the library either the configured CA file or, without one, the system's
        // certificate directory.
        const int rc = mosquitto_tls_set(
            mosq, options.caFile.empty() ? nullptr : options.caFile.c_str(),
            options.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Nobody else holds the client yet, so it has to be freed before throwing.
            mosquitto_destroy(mosq);
            throw OptionsError(zorvel_system::reason::with("ca_rejected", options.caFile));
        }
    }
    return mosq;
}

// `rc` is the broker's answer to the connect request, not a library error code. Codes 4 and 5 have
// their own reasons; a 3, for example, becomes "broker_refused" with "3".
std::string refusalReason(int rc) {
    switch (rc) {
        case 4:
            return "not_authorized_credentials";
        case 5:
            return "not_authorized";
        default:
            return zorvel_system::reason::with("broker_refused", std::to_string(rc));
    }
}

std::string libraryErrorReason(int rc) {
    switch (rc) {
        case MOSQ_ERR_CONN_LOST:
            return "connection_lost";
        case MOSQ_ERR_TLS:
            return "tls_error";
        case MOSQ_ERR_NOMEM:
            return "out_of_memory";
        default:
            return zorvel_system::reason::with("mqtt_error", std::to_string(rc));
    }
}

// A failed certificate check replaces any earlier reason, while a general SSL or TLS line only
// fills an empty one. After "certificate verify failed", a later "SSL" line therefore leaves
// "certificate_not_trusted" in place.
std::string tlsLogReason(const char* text, const std::string& already) {
    if (text == nullptr) {
        return already;
    }
    if (std::strstr(text, "certificate verify failed") != nullptr) {
        return "certificate_not_trusted";
    }
    if (already.empty() &&
        (std::strstr(text, "SSL") != nullptr || std::strstr(text, "TLS") != nullptr)) {
        return "tls_error";
    }
    return already;
}

Connection::Connection(const std::string& clientId, bool cleanSession, const ClientOptions& options,
                       ConnectionOwner& owner)
    : owner(owner),
      broker(options.broker),
      keepAliveS(options.keepAliveS),
      backoff(options.retryMinMs, options.retryMaxMs) {
    // Non-blocking, so that neither wake() nor the read in turn() can stall.
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        throw std::runtime_error("MQTT: не удаётся создать клиента");
    }
    try {
        mosq = newClient(clientId, cleanSession, this, options);
    } catch (...) {
        // The destructor does not run for an object that was never made.
        ::close(wakeFd);
        throw;
    }
    mosquitto_connect_callback_set(mosq, &Connection::onConnect);
    mosquitto_disconnect_callback_set(mosq, &Connection::onDisconnect);
    mosquitto_publish_callback_set(mosq, &Connection::onPublish);
    mosquitto_message_callback_set(mosq, &Connection::onMessage);
    mosquitto_log_callback_set(mosq, &Connection::onLog);
}

Connection::~Connection() {
    mosquitto_destroy(mosq);
    ::close(wakeFd);
}

// Makes the descriptor readable, which ends a poll in progress or the next one at once. The result
// can be ignored: a write refused because the counter is full means a wake-up is already pending.
void Connection::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wakeFd, &one, sizeof one);
}

void Connection::turn() {
    if (!socketOpen && owner.now() >= nextAttemptMs) {
        connectNow();
    }
    const bool hold = owner.holdReading();
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    const int sock = socketOpen ? mosquitto_socket(mosq) : -1;
    if (sock >= 0) {
        // While the owner holds reading, incoming data stays in the socket. poll() reports POLLHUP
        // and POLLERR even when not asked to, so a broken connection is still noticed.
        short events = hold ? 0 : POLLIN;
        // Asked for only when output is waiting; an idle socket is nearly always writable and
        // would end every poll at once.
        if (mosquitto_want_write(mosq)) {
            events |= POLLOUT;
        }
        fds[1] = {sock, events, 0};
        count = 2;
    }
    int timeout = kPollMs;
    if (!socketOpen) {
        // Sleeps no longer than until the next attempt: 90 ms ahead gives 90, 5000 gives 250, and
        // an overdue attempt gives 0.
        timeout =
            static_cast<int>(std::clamp<std::int64_t>(nextAttemptMs - owner.now(), 0, kPollMs));
    }
    ::poll(fds, count, timeout);
    if ((fds[0].revents & POLLIN) != 0) {
        // One read sets the counter back to zero, however many wake-ups came in. Without it every
        // later poll would return immediately.
        std::uint64_t value = 0;
        [[maybe_unused]] const auto n = ::read(wakeFd, &value, sizeof value);
    }
    if (count == 2) {
        int rc = MOSQ_ERR_SUCCESS;
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            rc = mosquitto_loop_read(mosq, 1);
        }
        // `socketOpen` is tested again before each step because a callback inside the previous one
        // may already have called lost().
        if (rc == MOSQ_ERR_SUCCESS && socketOpen && (fds[1].revents & POLLOUT) != 0) {
            rc = mosquitto_loop_write(mosq, 1);
        }
        if (rc == MOSQ_ERR_SUCCESS && socketOpen) {
            rc = mosquitto_loop_misc(mosq);
        }
        // If onDisconnect has reported the loss, `socketOpen` is false by now and the owner is not
        // told twice.
        if (rc != MOSQ_ERR_SUCCESS && socketOpen) {
            lost(lastError.empty() ? libraryErrorReason(rc) : lastError);
        }
    }
}

bool Connection::readable() const {
    const int sock = socketOpen ? mosquitto_socket(mosq) : -1;
    if (sock < 0) {
        return false;
    }
    // The zero timeout only looks at the socket and takes no data from it, so this also works
    // while reading is on hold.
    pollfd fd = {sock, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

void Connection::connectNow() {
    // Only the first attempt gives the address; later ones reuse it.
    const bool attempted = std::exchange(attemptedOnce, true);
    lastError.clear();
    const int rc =
        attempted ? mosquitto_reconnect_async(mosq)
                  : mosquitto_connect_async(mosq, broker.host.c_str(), broker.port, keepAliveS);
    if (rc == MOSQ_ERR_SUCCESS) {
        // Only the attempt is under way here; `connected_` becomes true in onConnect, once the
        // broker has accepted.
        socketOpen = true;
        return;
    }
    // A handshake that fails at once fails inside the connect call, its reason in the log.
    if (rc == MOSQ_ERR_ERRNO) {
        lost(zorvel_system::reason::fromErrno(errno));
    } else {
        lost(lastError.empty() ? libraryErrorReason(rc) : lastError);
    }
}

void Connection::lost(const std::string& reason) {
    // The old value tells the owner whether an accepted connection was lost or an attempt failed.
    const bool was = connected_.exchange(false);
    socketOpen = false;
    nextAttemptMs = owner.now() + backoff.next();
    owner.connectionLost(reason, was);
}

void Connection::onConnect(mosquitto*, void* self, int rc) {
    auto* c = static_cast<Connection*>(self);
    if (rc != 0) {
        // Only notes the reason; the closing that follows passes it to lost(). The backoff is not
        // reset, so a refusing broker does not bring back the first short delay.
        c->lastError = refusalReason(rc);
        return;
    }
    c->lastError.clear();
    c->connected_.store(true);
    c->backoff.reset();
    c->owner.connectionMade();
}

void Connection::onDisconnect(mosquitto*, void* self, int rc) {
    auto* c = static_cast<Connection*>(self);
    // Skips a deliberate stop and a loss that has already been reported.
    if (!c->stopping.load() && c->socketOpen) {
        c->lost(c->lastError.empty() ? libraryErrorReason(rc) : c->lastError);
    }
}

void Connection::onPublish(mosquitto*, void* self, int mid) {
    static_cast<Connection*>(self)->owner.published(mid);
}

// The library frees the message after the callback returns, so the owner must copy whatever it
// wants to keep.
void Connection::onMessage(mosquitto*, void* self, const mosquitto_message* m) {
    if (m != nullptr) {
        static_cast<Connection*>(self)->owner.received(*m);
    }
}

void Connection::onLog(mosquitto*, void* self, int level, const char* text) {
    // The library says why a TLS handshake failed only in its log, in OpenSSL's words; the
    // first line says most, later ones of the same failure are more general.
    if (level == MOSQ_LOG_ERR) {
        auto* c = static_cast<Connection*>(self);
        c->lastError = tlsLogReason(text, c->lastError);
    }
}

}  // namespace mqtt_gateway
