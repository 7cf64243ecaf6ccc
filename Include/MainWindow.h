#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "AlarmSound.h"
#include "EventListener.h"
#include "PortLists.h"
#include "alarms/AlarmClass.h"
#include "journal/Entry.h"
#include "kestrava/Kestrava.h"
#include "rs485/PortWatcher.h"
#include "session/Session.h"

class AlarmListModel;
class AlarmTray;
class LegendDialog;
class NewCommandDialog;
class OldCommandDialog;
class QCloseEvent;
class QLabel;
class QMenu;
class QMessageBox;
class QTableView;
class QTimer;
class QWidget;

namespace Ui {
class MainWindow;
}

// The operator's window: the state grid over the event log, the actions in menus and a tool
// bar, the port, protocol and polled address in the status bar. It is a front-end over the
// monitoring session (the engine, the journal, the active alarms, the alert program, the broker),
// whose thread is the GUI thread, and keeps the bridge that brings the engine's events to it;
// it drives the session through the flows of connecting, polling, commands, options, the log and
// the history.
//
// Every event goes to the journal before the bridge, so what the operator has seen is on disk.
//
// The alarms follow the journal: the session keeps the list of active alarms from the rows
// the journal recorded, and the sound, the dock, the status bar and the tray show it.
//
// The GUI thread never waits for the engine's mutex while the bridge is connected: the engine's
// threads may be blocked in an emit to this thread.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Without a sound output, the sound device through Qt Multimedia.
    explicit MainWindow(QWidget* parent = nullptr, PortLists ports = PortLists::system(),
                        std::unique_ptr<AlarmSoundOutput> soundOutput = nullptr);
    ~MainWindow() override;

    // Shows the window, or only its tray icon when the operator chose to start in the tray, and
    // opens the last port when the operator chose to connect at start. Not unattended (the demo,
    // whose port is new at every run), it only shows the window, remembers no port and leaves a
    // lost converter to the operator.
    // A port given here (the command line's, the demo's) is connected to at once instead, as
    // if chosen in the connect dialog with that variant (without one, the last one used); a
    // port that does not open is said in a message box, and the window waits for the operator.
    void startUp(bool unattended = true, const QString& port = QString(),
                 std::optional<bool> newProtocol = std::nullopt);

signals:
    // The operator chose the central console in its dialog and this window has closed.
    void switchToCentralConsole();

public slots:
    void addLogMessage(QString str);
    void setCurrentAddress(int address);
    // The session lost the converter and does not wait for it: the operator is told.
    void disconnectDetected();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void onConnect();
    void onDisconnect();
    void onOptions();
    void onCentralConsole();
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
    void onAcknowledge();
    void onAddressPolled(int address);

private:
    // Asks before a close that would leave alarms unacknowledged; true to close.
    bool confirmClose();
    // With events waiting for the journal: whether to close, and the file to keep them in
    // (empty to drop them).
    bool askWhereToKeepWaiting(QString* file);
    bool saveWaiting(const QString& name);
    void showJournalState();
    void readSettings();
    void writeSettings();
    bool connectAtStart() const;
    // Where the window was, unless that is on no screen now.
    void restoreWindow();
    // The operator's own connection: opened and polled, or a box that says why not.
    bool connectManually(const QString& port, bool newProtocol);
    // Opens the port and shows it connected; polling is the caller's.
    bool openLink(const QString& port, bool newProtocol);
    // The link open, as the operator or the session opened it.
    void showLinkOpen(const QString& port, bool newProtocol);
    void showLinkClosed();
    void startPolling(bool clearLog);
    // The actions of polling and the bridge, without starting it: the session does that itself
    // after a reconnection.
    void showPollingStarted(bool clearLog);
    void showPollingStopped();
    // What the session did on its own turn: the converter lost and waited for, or open again.
    void onLinkState(session::LinkState state);
    void converterLost();
    void converterBack();
    void showWaiting();
    // Whether the session waits for a lost converter, as the operator chose.
    void applyReconnect();
    // The waiting or the reason a port does not open, whole, or nothing.
    void setStatusMessage(const QString& text);
    void stopPolling();
    // Lets every engine thread blocked in an emit to this thread go on: before its join.
    void releaseDisplays();
    void connectListener();
    void sizeForView();
    void applyView();
    bool isPolling() const;
    journal::SessionInfo sessionInfo(const QString& port) const;
    // The journal's own reports, from whichever thread found them, as system messages.
    void journalMessage(const journal::ProgramMessage& message);
    void createAlarmViews();
    // A row the journal recorded, on the GUI thread.
    void onJournaled(const journal::Entry& entry);
    // A row of the session's own, on the GUI thread.
    void onOwnEntry(const journal::Entry& entry);
    void alarmsChanged();
    void askForAttention(const journal::Entry& entry, alarms::AlarmClass c);
    void setSoundMuted(bool muted);
    void soundUnavailable(const QString& text);
    void flushSoundMessage();
    // The session with the alert program and the broker the settings give; without them when
    // they cannot work (told once the log is up).
    std::unique_ptr<session::Session> startSession();
    // On the GUI thread: what the session has to do now, and when it wants the next turn.
    void tickSession();
    void showBrokerState();
    class Observer;

    Ui::MainWindow* ui;
    QMenu* queryMenu = nullptr;
    QLabel* statusMessage = nullptr;
    QLabel* portLabel = nullptr;
    QLabel* protocolLabel = nullptr;
    QLabel* addressLabel = nullptr;
    QLabel* unacknowledgedLabel = nullptr;
    QLabel* mutedLabel = nullptr;
    // For the rest of the run once the bell stands in for the sound: the log line scrolls away.
    QLabel* soundUnavailableLabel = nullptr;
    QLabel* journalLabel = nullptr;
    QLabel* brokerLabel = nullptr;
    AlarmListModel* alarmModel = nullptr;
    QTableView* alarmView = nullptr;
    AlarmSound* alarmSound = nullptr;
    // Only where the desktop has a tray.
    AlarmTray* tray = nullptr;
    // That the sound is unavailable, until the log line of the event that found it is shown.
    QString soundMessage;
    OldCommandDialog* oldCommandDialog = nullptr;
    NewCommandDialog* newCommandDialog = nullptr;
    LegendDialog* legend = nullptr;
    bool smallView = false;
    bool advancedMode = false;
    bool logEmpty = true;
    bool logFollowed = true;
    // Where across the operator has scrolled the log with its scroll bar.
    int logAcross = 0;
    // While the window goes, nothing more is shown.
    bool destroying = false;
    // The session's turn, and the release of the displays, are never entered twice; a turn
    // wanted meanwhile comes after them.
    bool ticking = false;
    bool releasing = false;
    bool tickDeferred = false;
    // A bus where no device answers: the address last polled, the devices in the model, and
    // whether the silence has been told.
    int lastPolled = -1;
    std::set<int> devicesHeard;
    bool silenceTold = false;
    QTimer* tickTimer = nullptr;
    QString lastPort;
    // The unattended console: the options, and the converter it opens at start. The session
    // waits for it, at start as after a loss, and tries it again.
    bool unattended = true;
    bool startInTray = false;
    bool reconnectOnLoss = true;
    // The wait shown is for a lost converter (its return polls at once, and closes the box).
    bool waitingAfterLoss = false;
    rs485::PortIdentity wanted;
    QPointer<QMessageBox> lostMessage;
    PortLists ports;
    // A setting of the broker or the alert program that cannot work, told once the log is up.
    std::string reportsError;
    // Declared before the session, so that they outlive every thread its engine started.
    EventListener listener;
    std::unique_ptr<Observer> observer;
    std::unique_ptr<session::Session> session;
    kestrava::Kestrava& monitor;
};
