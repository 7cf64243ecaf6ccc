#pragma once

#include <atomic>
#include <cstdint>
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

    // A command list takes its ticket when it is queued, before it waits for the bus, and goes
    // out only while the link it was queued for is alive. Once a poll or a list has met the lost
    // converter, or disconnect() has been called, the list on the bus stops after its current
    // command and every list queued until then is dropped unsent, wherever the port is by the
    // time its turn comes: the loss is reported once, nothing more goes to the dead port, and a
    // closing link does not wait for lists that could only go to a closed port. A list queued
    // later goes out. Without a ticket a command is always tried.
    using Ticket = std::uint64_t;
    static constexpr Ticket kNoTicket = 0;
    Ticket queueList();

    void sendCommand(const zorvel_protocol::newp::Command& command, Ticket ticket = kNoTicket);
    void sendCommand(const zorvel_protocol::oldp::Command& command, Ticket ticket = kNoTicket);
    // The whole list under one hold of the mutex: no poll can come between its commands.
    void sendCommands(const std::vector<zorvel_protocol::newp::Command>& commands,
                      Ticket ticket = kNoTicket);
    void sendCommands(const std::vector<zorvel_protocol::oldp::Command>& commands,
                      Ticket ticket = kNoTicket);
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
    void sendList(const std::vector<Command>& commands, Ticket ticket);
    // False when the converter was lost.
    template <typename Command>
    bool send(const Command& command);
    // Under the mutex: the loss is reported, and the lists queued so far are dropped.
    void converterLost(EventCreator& creator);
    void dropQueuedLists();
    bool isDropped(Ticket ticket) const;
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
    std::atomic<Ticket> lastTicket{kNoTicket};
    std::atomic<Ticket> droppedThrough{kNoTicket};
    std::mutex mutex;
};

}  // namespace zorvel_system
