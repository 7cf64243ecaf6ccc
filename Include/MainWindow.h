#pragma once

#include <QMainWindow>
#include <QString>

#include <string>

#include "EventListener.h"
#include "PortLists.h"
#include "WindowJournal.h"
#include "journal/FanOutListener.h"
#include "kestrava/Kestrava.h"

class LegendDialog;
class NewCommandDialog;
class OldCommandDialog;
class QCloseEvent;
class QLabel;
class QMenu;
class QTimer;
class QWidget;

namespace Ui {
class MainWindow;
}

// The operator's window: the state grid over the event log, the actions in menus and a tool
// bar, the port, protocol and polled address in the status bar. It owns the monitor engine, the
// journal and the bridge that brings the engine's events to the GUI thread, and drives the engine
// through the flows of connecting, polling, commands, options, the log and the history.
//
// Every event goes to the journal before the bridge, so what the operator has seen is on disk.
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
    void onShowHistory();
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
    journal::SessionInfo sessionInfo(const QString& port) const;
    // The journal's own reports, from whichever thread found them, as system messages.
    void journalMessage(const std::string& text);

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
    QTimer* journalTimer = nullptr;
    QString lastPort;
    PortLists ports;
    // Declared before the engine, so that they outlive every thread the engine started.
    WindowJournal windowJournal;
    EventListener listener;
    journal::FanOutListener events;
    kestrava::Kestrava monitor;
};
