#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "zorvel_system/SystemEventListener.h"

// Carries the engine's callbacks, raised on its polling and command threads, to the GUI thread
// as signals of plain values. The main window connects them with blocking queued connections, so
// the engine never runs ahead of the display. A lost link is only a line here: the session acts
// on it. Keeps no state of its own but the count of the threads inside it.
class EventListener : public QObject, public zorvel_system::SystemEventListener {
    Q_OBJECT

public:
    explicit EventListener(QObject* parent = nullptr);
    ~EventListener() override;

    void onSystemMessage(const zorvel_system::SystemEvent& event) override;
    void onDisconnect(const zorvel_system::SystemEvent& event) override;
    void onCurrentAddress(int address) override;
    void onCommand(const zorvel_system::CommandEvent& event) override;
    void onAnswer(const zorvel_system::DeviceEvent& event) override;
    void onDeviceFound(const zorvel_system::DeviceEvent& event) override;
    void onDeviceLost(const zorvel_system::DeviceEvent& event) override;
    void onWrongProtocol(const zorvel_system::DeviceEvent& event) override;
    void onCrcError(const zorvel_system::DeviceEvent& event) override;
    void onDeviceReset(const zorvel_system::DeviceEvent& event) override;
    void onTamper(const zorvel_system::DeviceEvent& event) override;
    void onOutsFailure(const zorvel_system::DeviceEvent& event) override;
    void onBadPower(const zorvel_system::DeviceEvent& event) override;
    void onLoopChanged(const zorvel_system::LoopLineEvent& event) override;
    void onLineChanged(const zorvel_system::LoopLineEvent& event) override;
    void onDeviceType(const zorvel_system::DeviceEvent& event) override;

signals:
    void newLogMessage(QString str);
    void currentAddressChanged(int newAddress);
    // Only the polls, not the commands: a pass over the addresses, as the polling loop makes it.
    void addressPolled(int address);
    void deviceNormState(int address);
    void deviceNotAvailable(int address);
    void loop1Changed(int address, int state);
    void loop2Changed(int address, int state);
    void line3Changed(int address, int state);
    void line4Changed(int address, int state);
    void tamperChanged(int address, bool state);
    void outsFailureChanged(int address, bool failure);
    void badPowerChanged(int address, bool bad);
    void crcErrorChanged(int address, bool error);
    void wrongProtocolDetected(int address);

public:
    // No engine thread is inside a callback. Once the connections are gone and this holds, no
    // call through them is still on its way: a thread that took a connection just before it
    // went posts its call and waits until the receiver's thread has run it.
    bool idle() const { return inFlight.load() == 0; }

private:
    // An engine thread inside a callback, counted.
    class Passing {
    public:
        explicit Passing(std::atomic<int>& count) : count(count) { ++count; }
        ~Passing() { --count; }
        Passing(const Passing&) = delete;
        Passing& operator=(const Passing&) = delete;

    private:
        std::atomic<int>& count;
    };

    void log(const char* kind, const zorvel_system::SystemEvent& event);

    std::atomic<int> inFlight{0};
};
