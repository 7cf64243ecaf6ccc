#pragma once

#include <QObject>
#include <QString>

#include "zorvel_system/SystemEventListener.h"

// Carries the engine's callbacks, raised on its polling and command threads, to the GUI thread
// as signals of plain values. The main window connects them with blocking queued connections, so
// the engine never runs ahead of the display; only disconnectDetected is queued without waiting,
// because its receiver stops the very thread that raised it. Keeps no state of its own.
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
    void disconnectDetected();
    void deviceNormState(int address);
    // The device confirmed a reset command: back to norm in the model, without an event.
    void resetConfirmed(int address);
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

private:
    void log(const char* kind, const zorvel_system::SystemEvent& event);
};
