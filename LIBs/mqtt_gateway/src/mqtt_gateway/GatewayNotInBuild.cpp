// The gateway of a build without libmosquitto (the Windows build): no broker can be reached, so
// a caller that asks for one learns it at once instead of publishing into nothing. The
// monitors refuse the broker's options first; this is the last word.
#include <stdexcept>

#include "journal/DeliveryMarks.h"
#include "journal/JournalReader.h"
#include "mqtt_gateway/Gateway.h"

namespace mqtt_gateway {

// Never made in this build: complete only so that the member holding it can be destroyed.
class Gateway::Listener {};

Gateway::Gateway(GatewayOptions o) : options(std::move(o)), startedMs(0) {
    throw OptionsError("not in this build: MQTT (libmosquitto)");
}

Gateway::~Gateway() = default;

void Gateway::start() {}

void Gateway::stop() {}

void Gateway::drop() {}

zorvel_system::SystemEventListener& Gateway::listener() {
    throw std::logic_error("not in this build: MQTT (libmosquitto)");
}

void Gateway::pollingStarted() {}

void Gateway::setLinkConnected(bool connected) {
    (void)connected;
}

std::string Gateway::markKey() const {
    return std::string();
}

}  // namespace mqtt_gateway
