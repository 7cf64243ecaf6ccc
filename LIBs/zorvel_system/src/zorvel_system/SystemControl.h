#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rs485/Byte9Stream.h"
#include "rs485/RS485Connection.h"
#include "rs485/SerialPort.h"
#include "zorvel_protocol/DualProtocol.h"
#include "zorvel_protocol/newp/Command.h"
#include "zorvel_protocol/oldp/Command.h"
#include "zorvel_system/Device.h"
#include "zorvel_system/System.h"

namespace zorvel_system {

class EventCreator;
class SystemEventListener;

// Ties the bus to the model: one poll or one command at a time, each under one mutex together
// with its events and its pause, so that the bus, the model and the log never interleave.
//
// The options are written by the interface thread while the engine threads read them, and the
// polling thread reads device flags without the mutex; all of those are atomic.
class SystemControl {
public:
    SystemControl();
    explicit SystemControl(std::unique_ptr<rs485::SerialPort> port);
    SystemControl(const SystemControl&) = delete;
    SystemControl& operator=(const SystemControl&) = delete;
    virtual ~SystemControl();

    bool connect(const std::string& portName);
    bool disconnect();
    const rs485::OpenFailure& lastOpenFailure() const;

    void clearAll();
    void setListener(SystemEventListener* listener);
    SystemEventListener* listener() const { return listener_.load(); }

    bool isPresent(int address) const;
    Device& device(int address);

    // One poll of one address: onCurrentAddress, the exchange with its repeats, the events.
    // An address the variant in use cannot reach is not polled.
    void query(int address);
    void sendCommand(const zorvel_protocol::newp::Command& command);
    void sendCommand(const zorvel_protocol::oldp::Command& command);
    // The whole list under one hold of the mutex: no poll can come between its commands.
    void sendCommands(const std::vector<zorvel_protocol::newp::Command>& commands);
    void sendCommands(const std::vector<zorvel_protocol::oldp::Command>& commands);
    // A reset command of the variant in use; an address the variant cannot reach is left alone.
    void resetDevice(int address);

    bool isNewProtocol() const { return newProtocol.load(); }
    void setNewProtocol(bool on) { newProtocol.store(on); }
    bool isPrintAnswers() const { return printAnswers.load(); }
    void setPrintAnswers(bool on) { printAnswers.store(on); }
    bool isPrintCommands() const { return printCommands.load(); }
    void setPrintCommands(bool on) { printCommands.store(on); }
    bool isQueryRepeat() const { return queryRepeat.load(); }
    void setQueryRepeat(bool on) { queryRepeat.store(on); }
    int highestAddress() const { return isNewProtocol() ? 127 : 63; }

private:
    template <typename Answer, typename Query>
    void poll(int address, EventCreator& creator, Query queryOnce);
    template <typename Command>
    void send(const Command& command);
    void pause() const;

    const int pauseMs = 10;   // after an answer and a confirmed command, bus still held
    const int attempts = 30;  // polls of a present device that stays silent, the first included
    rs485::RS485Connection connection;
    rs485::Byte9Stream stream;
    zorvel_protocol::DualProtocol protocol;
    System system;
    std::atomic<SystemEventListener*> listener_{nullptr};
    std::atomic<bool> newProtocol{false};
    std::atomic<bool> printAnswers{false};
    std::atomic<bool> printCommands{false};
    std::atomic<bool> queryRepeat{true};
    std::mutex mutex;
};

}  // namespace zorvel_system
