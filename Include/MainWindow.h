#pragma once

#include <QMainWindow>
#include <QString>

#include "EventListener.h"
#include "PortLists.h"
#include "kestrava/Kestrava.h"

class LegendDialog;
class NewCommandDialog;
class OldCommandDialog;
class QCloseEvent;
class QLabel;
class QMenu;
class QWidget;

namespace Ui {
class MainWindow;
}

// The operator's window: the state grid over the event log, the actions in menus and a tool
// bar, the port, protocol and polled address in the status bar. It owns the monitor engine and
// the bridge that brings the engine's events to the GUI thread, and drives the engine through the
// flows of connecting, polling, commands, options and the log.
//
// The GUI thread never waits for the engine's mutex while the bridge is connected: the engine's
// threads may be blocked in an emit to this thread.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr, PortLists ports = PortLists::system());
    ~MainWindow() override;

public slots:
    void addLogMessage(QString str);
    void setCurrentAddress(int address);
    void disconnectDetected();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onConnect();
    void onDisconnect();
    void onOptions();
    void onStartQuery();
    void onSuspendQuery();
    void onResumeQuery();
    void onStopQuery();
    void onSendCommand();
    void onSendResetToAll();
    void onClearLog();
    void onSaveLog();
    void onShowLegend();
    void onAbout();
    void setSmallView();
    void setBigView();
    void onEggActivated();
    void showQueryMenu();

private:
    void readSettings();
    void writeSettings();
    void stopPolling();
    void connectListener();
    void sizeForView();
    void applyView();
    bool isConnected() const;
    bool isPolling() const;

    Ui::MainWindow* ui;
    QMenu* queryMenu = nullptr;
    QLabel* portLabel = nullptr;
    QLabel* protocolLabel = nullptr;
    QLabel* addressLabel = nullptr;
    OldCommandDialog* oldCommandDialog = nullptr;
    NewCommandDialog* newCommandDialog = nullptr;
    LegendDialog* legend = nullptr;
    bool smallView = false;
    bool advancedMode = false;
    bool logEmpty = true;
    bool logFollowed = true;
    // A lost link reported while polling is being stopped is handled once the stop is over.
    bool stopping = false;
    bool linkLostWhileStopping = false;
    PortLists ports;
    // Declared before the engine, so that it outlives every thread the engine started.
    EventListener listener;
    kestrava::Kestrava monitor;
};
