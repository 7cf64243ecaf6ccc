#include "mqtt_gateway/Client.h"

#include <mosquitto.h>

#include <cstring>
#include <stdexcept>

#include "zorvel_system/Reason.h"

namespace mqtt_gateway {

namespace {

void initLibrary() {
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

}  // namespace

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
        const int rc = mosquitto_tls_set(
            mosq, options.caFile.empty() ? nullptr : options.caFile.c_str(),
            options.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            mosquitto_destroy(mosq);
            throw OptionsError(zorvel_system::reason::with("ca_rejected", options.caFile));
        }
    }
    return mosq;
}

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

}  // namespace mqtt_gateway
