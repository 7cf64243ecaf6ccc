/*
 * Forwards the controlling thread's calls to one system control and to the polling object that
 * works on it, and sends each command from a thread of its own. A send wraps the command in a
 * CmdThread, with a list of targets when it goes to all, and run starts the thread and keeps its
 * handle. commandThreads has no lock because the controlling thread alone touches it; a command
 * thread reports its end through its atomic flag.
 */
#include "kestrava/Kestrava.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "kestrava/CmdThread.h"

namespace kestrava {

// The pointer is valid here because control is declared before queryThread; for the same reason
// queryThread, whose destructor joins the polling threads, is destroyed first.
Kestrava::Kestrava() : queryThread(&control) {}

Kestrava::Kestrava(std::unique_ptr<rs485::SerialPort> port)
    : control(std::move(port)), queryThread(&control) {}

// Command threads are joined in the body because destroying a std::thread that is still joinable
// ends the program. Polling is stopped first, so that commands queued behind it get their turn.
Kestrava::~Kestrava() {
    queryThread.stop();
    for (CommandRun& command : commandThreads) {
        command.thread.join();
    }
}

bool Kestrava::connect(const std::string& portName) {
    return control.connect(portName);
}

bool Kestrava::disconnect() {
    return control.disconnect();
}

const rs485::OpenFailure& Kestrava::lastOpenFailure() const {
    return control.lastOpenFailure();
}

bool Kestrava::isNewProtocol() const {
    return control.isNewProtocol();
}

void Kestrava::setNewProtocol() {
    control.setNewProtocol(true);
}

void Kestrava::setOldProtocol() {
    control.setNewProtocol(false);
}

bool Kestrava::isFastQuery() const {
    return queryThread.isFastQuery();
}

void Kestrava::setFastQuery(bool on) {
    queryThread.setFastQuery(on);
}

bool Kestrava::isAutoResetAll() const {
    return queryThread.isAutoResetAll();
}

void Kestrava::setAutoResetAll(bool on) {
    queryThread.setAutoResetAll(on);
}

bool Kestrava::isPrintAnswers() const {
    return control.isPrintAnswers();
}

void Kestrava::setPrintAnswers(bool on) {
    control.setPrintAnswers(on);
}

bool Kestrava::isPrintCommands() const {
    return control.isPrintCommands();
}

void Kestrava::setPrintCommands(bool on) {
    control.setPrintCommands(on);
}

bool Kestrava::isQueryRepeat() const {
    return control.isQueryRepeat();
}

void Kestrava::setQueryRepeat(bool on) {
    control.setQueryRepeat(on);
}

void Kestrava::setListener(zorvel_system::SystemEventListener* listener) {
    control.setListener(listener);
}

// start calls stop again, but by then there is no current run, so the 750 ms wait happens at most
// once.
void Kestrava::startQuery() {
    queryThread.stop();
    queryThread.start(true);
}

void Kestrava::stopQuery() {
    queryThread.stop();
}

void Kestrava::suspendQuery() {
    queryThread.suspend();
}

void Kestrava::resumeQuery() {
    queryThread.resume();
}

bool Kestrava::isQueryRunning() const {
    return queryThread.isRunning();
}

void Kestrava::sendCommand(const zorvel_protocol::newp::Command& command) {
    run(CmdThread(&control, command));
}

void Kestrava::sendCommand(const zorvel_protocol::oldp::Command& command) {
    run(CmdThread(&control, command));
}

// The range follows the command's type, not the variant in use. The targets are fixed during this
// call: a device that a running search finds later does not get the command.
void Kestrava::sendCommandToAll(const zorvel_protocol::newp::Command& command) {
    run(CmdThread(&control, command, targets(127)));
}

void Kestrava::sendCommandToAll(const zorvel_protocol::oldp::Command& command) {
    run(CmdThread(&control, command, targets(63)));
}

void Kestrava::resetAll() {
    if (isNewProtocol()) {
        zorvel_protocol::newp::Command command;
        command.setReset(true);
        sendCommandToAll(command);
    } else {
        zorvel_protocol::oldp::Command command;
        command.setReset(true);
        sendCommandToAll(command);
    }
}

// Counts unset flags, not entries, since an ended thread keeps its entry until the next run joins
// it: three entries with one ended give 2.
std::size_t Kestrava::commandsWaiting() const {
    return static_cast<std::size_t>(
        std::count_if(commandThreads.begin(), commandThreads.end(),
                      [](const CommandRun& command) { return !*command.ended; }));
}

void Kestrava::run(CmdThread command) {
    joinEndedCommands();
    // Shared by the thread and its entry, because the vector moves its entries when it grows or is
    // partitioned, while the thread needs a flag that stays in place.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([command = std::move(command), ended]() mutable {
        command();
        *ended = true;
    });
    commandThreads.push_back({std::move(thread), std::move(ended)});
}

// A list that exists is used even when it is empty, which sends nothing; a missing list means all
// addresses. With {10, 70} polled and highestAddress 63, the result is {10}.
std::vector<int> Kestrava::targets(int highestAddress) const {
    if (queryThread.isRunning()) {
        if (std::optional<std::vector<int>> polled = queryThread.addresses()) {
            // The other variant's list may hold addresses that this frame cannot carry: a
            // standard frame would take each of 64 to 127 for address 0.
            polled->erase(std::remove_if(polled->begin(), polled->end(),
                                         [&](int address) { return address > highestAddress; }),
                          polled->end());
            return *polled;
        }
        // Polling has just started and is still resetting every address.
    }
    std::vector<int> all;
    for (int address = 0; address <= highestAddress; ++address) {
        all.push_back(address);
    }
    return all;
}

void Kestrava::joinEndedCommands() {
    // Threads still running go to the front and ended ones to the back, so the joins below wait
    // for no command. The order among entries may change; nothing here depends on it.
    auto ended = std::partition(commandThreads.begin(), commandThreads.end(),
                                [](const CommandRun& command) { return !*command.ended; });
    for (auto it = ended; it != commandThreads.end(); ++it) {
        it->thread.join();
    }
    commandThreads.erase(ended, commandThreads.end());
}

}  // namespace kestrava
