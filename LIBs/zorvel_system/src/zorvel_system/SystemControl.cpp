#include "zorvel_system/SystemControl.h"

#include <chrono>
#include <thread>
#include <utility>

#include "rs485/DisconnectException.h"
#include "zorvel_protocol/Crc16.h"
#include "zorvel_protocol/WrongProtocolException.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/oldp/Answer.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/StateChangeInfo.h"
#include "zorvel_system/SystemEventListener.h"

namespace zorvel_system {

namespace newp = zorvel_protocol::newp;
namespace oldp = zorvel_protocol::oldp;

namespace {

constexpr unsigned kBaudRate = 19200;
constexpr unsigned kReadTimeoutMs = 10;

}  // namespace

SystemControl::SystemControl() : stream(connection), protocol(stream) {
    connection.setTimeout(kReadTimeoutMs);
}

SystemControl::SystemControl(std::unique_ptr<rs485::SerialPort> port)
    : connection(std::move(port)), stream(connection), protocol(stream) {
    connection.setTimeout(kReadTimeoutMs);
}

SystemControl::~SystemControl() = default;

bool SystemControl::connect(const std::string& portName) {
    std::lock_guard<std::mutex> lock(mutex);
    // A frame cut short by a lost converter stays pending in the stream; on the new link
    // it would be taken for the start of the next frame.
    stream.discard();
    return connection.open(portName, kBaudRate);
}

bool SystemControl::disconnect() {
    // Before the mutex: the list on the bus stops at its next command instead of holding the
    // close up for all of its addresses, and no list waiting behind it gets in first.
    dropQueuedLists();
    std::lock_guard<std::mutex> lock(mutex);
    return connection.close();
}

const rs485::OpenFailure& SystemControl::lastOpenFailure() const {
    return connection.lastOpenFailure();
}

void SystemControl::clearAll() {
    std::lock_guard<std::mutex> lock(mutex);
    system.clearAll();
}

void SystemControl::setListener(SystemEventListener* listener) {
    std::lock_guard<std::mutex> lock(mutex);
    listener_.store(listener);
}

bool SystemControl::isPresent(int address) const {
    return address >= 0 && address < System::kDeviceCount && system.device(address).present();
}

Device& SystemControl::device(int address) {
    return system.device(address);
}

void SystemControl::query(int address) {
    std::lock_guard<std::mutex> lock(mutex);
    // Read once: a variant switched in the middle of a poll must not mix the two.
    const bool extended = isNewProtocol();
    // The query frame would poll address 0 instead, and its answer would be taken for this
    // address: a device that is not there would be found.
    if (address < 0 || address > (extended ? 127 : 63)) {
        return;
    }
    if (SystemEventListener* l = listener()) {
        l->onCurrentAddress(address);
    }
    EventCreator creator(*this, address);
    const auto at = static_cast<unsigned>(address);
    try {
        if (extended) {
            poll<newp::Answer>(address, creator,
                               [&](bool& confirmed) { return protocol.queryNew(at, confirmed); });
        } else {
            poll<oldp::Answer>(address, creator,
                               [&](bool& confirmed) { return protocol.queryOld(at, confirmed); });
        }
    } catch (const rs485::DisconnectException&) {
        converterLost(creator);
    } catch (const zorvel_protocol::WrongProtocolException&) {
        system.wrongProtocol(address, !extended, creator);
        pause();
    }
}

template <typename Answer, typename Query>
void SystemControl::poll(int address, EventCreator& creator, Query queryOnce) {
    bool confirmed = false;
    Answer answer = queryOnce(confirmed);
    // A device that is known to be there gets more chances before it is reported lost; one
    // that is absent is asked once.
    if (isQueryRepeat() && answer.words.empty() && system.device(address).present()) {
        for (int attempt = 1; attempt < attempts && answer.words.empty(); ++attempt) {
            answer = queryOnce(confirmed);
        }
    }
    if (isPrintAnswers() && answer.words.size() == Answer::LENGTH) {
        // Above address 63 a full answer with a bad check sum is acknowledged too, but with
        // 0x00; the log must not show it as acknowledged with 70.
        const bool acknowledged = confirmed && zorvel_protocol::crc16(answer.words) == 0;
        creator.answer(EventCreator::bytesText(answer.words), acknowledged);
    }
    system.update(address, StateChangeInfo(answer), creator);
    if (!answer.words.empty()) {
        pause();
    }
}

SystemControl::Ticket SystemControl::queueList() {
    return ++lastTicket;
}

void SystemControl::sendCommand(const newp::Command& command, Ticket ticket) {
    sendList(std::vector<newp::Command>{command}, ticket);
}

void SystemControl::sendCommand(const oldp::Command& command, Ticket ticket) {
    sendList(std::vector<oldp::Command>{command}, ticket);
}

void SystemControl::sendCommands(const std::vector<newp::Command>& commands, Ticket ticket) {
    sendList(commands, ticket);
}

void SystemControl::sendCommands(const std::vector<oldp::Command>& commands, Ticket ticket) {
    sendList(commands, ticket);
}

template <typename Command>
void SystemControl::sendList(const std::vector<Command>& commands, Ticket ticket) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Command& command : commands) {
        if (isDropped(ticket) || !send(command)) {
            return;
        }
    }
}

void SystemControl::dropQueuedLists() {
    const Ticket last = lastTicket.load();
    Ticket dropped = droppedThrough.load();
    while (dropped < last && !droppedThrough.compare_exchange_weak(dropped, last)) {
    }
}

bool SystemControl::isDropped(Ticket ticket) const {
    return ticket != kNoTicket && ticket <= droppedThrough.load();
}

void SystemControl::resetDevice(int address) {
    // The command frame would reset device 0 instead of an address it cannot carry.
    if (address < 0 || address > highestAddress()) {
        return;
    }
    if (isNewProtocol()) {
        newp::Command command(static_cast<unsigned>(address));
        command.setReset(true);
        command.updateCrc();
        sendCommand(command);
    } else {
        oldp::Command command(static_cast<unsigned>(address));
        command.setReset(true);
        command.updateCrc();
        sendCommand(command);
    }
}

template <typename Command>
bool SystemControl::send(const Command& command) {
    const int address = static_cast<int>(command.address());
    EventCreator creator(*this, address);
    bool confirmed = false;
    try {
        confirmed = protocol.send(command);
    } catch (const rs485::DisconnectException&) {
        converterLost(creator);
        return false;
    }
    bool found = false;
    if (command.isReset() && confirmed) {
        // A device that accepts a reset is there, whether or not it has been polled yet.
        if (!system.device(address).present()) {
            system.setPresent(address, true);
            found = true;
        }
        system.resetDevice(address);
    }
    creator.command(command, confirmed);
    if (found) {
        creator.deviceFound();
    }
    if (confirmed) {
        pause();
    }
    return true;
}

void SystemControl::converterLost(EventCreator& creator) {
    // Each list behind this one would meet the dead port again and report it once per command;
    // the window pays for every report, and one is all the operator needs.
    dropQueuedLists();
    creator.disconnect();
}

void SystemControl::pause() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
}

}  // namespace zorvel_system
