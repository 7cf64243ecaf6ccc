#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrava/QueryThread.h"
#include "rs485/SerialPort.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_system/SystemControl.h"

namespace zorvel_system {
class SystemEventListener;
}

namespace kestrava {

class CmdThread;

// The monitor engine as the user interface drives it: the converter's port, the protocol variant,
// the options, polling, and commands to one device or to all. Every operation is called from one
// controlling thread. Commands return at once and go out in threads of their own; stopQuery and
// startQuery wait 750 ms for a running polling thread to finish its step; connect, disconnect
// and setListener take the system control's mutex and so wait for a poll in progress. startQuery
// does not: the new polling thread empties the model before its first poll. A command waits
// for the bus in its own thread; once the converter is found lost, or disconnect is called,
// every command queued until then is dropped unsent: the loss is reported once, not once per
// command, and disconnect waits only for the command on the bus.
//
// The destructor returns only when no thread that the facade started can still use the system
// control: the polling threads, including those let go by stopQuery, and every command thread,
// also one still waiting behind a poll.
class Kestrava {
public:
    Kestrava();
    explicit Kestrava(std::unique_ptr<rs485::SerialPort> port);
    Kestrava(const Kestrava&) = delete;
    Kestrava& operator=(const Kestrava&) = delete;
    virtual ~Kestrava();

    bool connect(const std::string& portName);
    bool disconnect();
    const rs485::OpenFailure& lastOpenFailure() const;

    bool isNewProtocol() const;
    void setNewProtocol();
    void setOldProtocol();

    bool isFastQuery() const;
    void setFastQuery(bool on);
    bool isAutoResetAll() const;
    void setAutoResetAll(bool on);
    bool isPrintAnswers() const;
    void setPrintAnswers(bool on);
    bool isPrintCommands() const;
    void setPrintCommands(bool on);
    bool isQueryRepeat() const;
    void setQueryRepeat(bool on);

    // The listener must outlive the facade's threads, that is the facade itself.
    void setListener(zorvel_system::SystemEventListener* listener);

    void startQuery();
    void stopQuery();
    void suspendQuery();
    void resumeQuery();
    bool isQueryRunning() const;

    // Sent unchanged, to the address the command carries.
    void sendCommand(const zorvel_protocol::newp::Command& command);
    void sendCommand(const zorvel_protocol::oldp::Command& command);
    // To every address polled that the command's own variant can carry (while polling runs; in
    // fast mode only the devices found so far, and nothing while none is), or else, also while
    // polling is still resetting every address at its start, to every address of that variant.
    void sendCommandToAll(const zorvel_protocol::newp::Command& command);
    void sendCommandToAll(const zorvel_protocol::oldp::Command& command);
    void resetAll();
    // Commands still waiting for the bus or on it (any sender's): who feeds commands from
    // outside waits for none before the next, so that polls go between them.
    std::size_t commandsWaiting() const;

    // A copy of one device of the model, for a listener's callback only: it runs with the
    // control's mutex held, which nothing else here may take.
    zorvel_system::Device deviceInCallback(int address) { return control.device(address); }

private:
    struct CommandRun {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    void run(CmdThread command);
    std::vector<int> targets(int highestAddress) const;
    void joinEndedCommands();

    zorvel_system::SystemControl control;
    QueryThread queryThread;
    std::vector<CommandRun> commandThreads;
};

}  // namespace kestrava
