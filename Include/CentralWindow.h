#pragma once

#include <QMainWindow>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "AlarmSound.h"
#include "CentralSettings.h"
#include "alarms/AlarmClass.h"
#include "central/Console.h"
#include "journal/Entry.h"

class AlarmListModel;
class AlarmTray;
class LegendDialog;
class QLabel;
class QTableView;
class QTimer;
class SiteListModel;
class SiteOrderModel;

namespace Ui {
class CentralWindow;
}

// The central console's window: every site on one broker in a table (the worst first, with a
// filter), the selected site's installation in the grid and its events in the log, the active
// alarms of every site in one list below, the broker's state in the status bar. It is a
// front-end over central::Console, whose thread is the GUI thread: the console's network thread
// only wakes it, and every other call of the console comes from tick() here.
//
// The alarms sound, show in the tray and ask for attention as a site monitor's do, for every
// site at once; a notification names the site and the address. "Квитировать" acknowledges at
// the console (and, through it, at every site that takes commands).
//
// Settings that cannot work, or a journal that does not open, leave the window up with the
// reason in the log and the status bar: the operator fixes them in "Центральный пульт…".
class CentralWindow : public QMainWindow {
    Q_OBJECT

public:
    // Without a sound output, the sound device through Qt Multimedia. `journalPath` empty: the
    // central journal in the window's data folder.
    explicit CentralWindow(CentralSettings settings,
                           std::unique_ptr<AlarmSoundOutput> soundOutput = nullptr,
                           QString journalPath = QString(), QWidget* parent = nullptr);
    ~CentralWindow() override;

    // Shows the window and connects to the broker; from then on the console reconnects by
    // itself.
    void startUp();

    // The central journal, next to the site monitor's.
    static QString defaultJournalPath();

signals:
    // The operator chose to be a site monitor again; the settings are saved already.
    void switchToSiteMonitor();
    // The window asked for the operator's attention (the task bar, the tray's notification),
    // titled with the class and the site as the notification is; once a turn at most.
    void attentionAsked(const QString& title);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void tick();
    void onAcknowledge();
    void onResetDevice();
    void onResetAll();
    void onCentralSettings();
    void onShowLegend();
    void onSiteSelected();

private:
    class Observer;
    void brokerStateChanged(central::BrokerState state);
    void siteChanged(const central::Site& site);
    void recorded(const journal::Entry& entry);
    void alarmsChanged();
    void commandResult(const central::CommandResult& result);
    void showSite(const std::optional<central::Site>& site);
    void showLog();
    void appendLog(const journal::Entry& entry);
    void updateCommands();
    void askForAttention(const journal::Entry& entry, alarms::AlarmClass c);
    void report(const QString& text);

    Ui::CentralWindow* ui;
    CentralSettings settings;
    QString journalPath;
    SiteListModel* siteModel = nullptr;
    SiteOrderModel* siteFilter = nullptr;
    AlarmListModel* alarmModel = nullptr;
    QTableView* alarmView = nullptr;
    AlarmSound* alarmSound = nullptr;
    AlarmTray* tray = nullptr;
    LegendDialog* legend = nullptr;
    QLabel* brokerLabel = nullptr;
    QLabel* unacknowledgedLabel = nullptr;
    QLabel* mutedLabel = nullptr;
    QTimer* tickTimer = nullptr;
    std::string selected;
    // What the log shows again when another site is selected: the newest events of this run.
    std::deque<journal::Entry> recent;
    bool ticking = false;
    bool tickAgain = false;
    // Changed in this turn, shown at its end.
    std::unordered_set<std::string> changedSites;
    bool selectedChanged = false;
    bool alarmsPending = false;
    // The first of the turn's events of its worst class, fire or alarm.
    std::optional<std::pair<journal::Entry, alarms::AlarmClass>> attention;
    // The alarm list's columns are fitted again only when it grows.
    int alarmRowsFitted = 0;
    // Declared before the console, so that it outlives the console's network thread.
    std::unique_ptr<Observer> observer;
    std::unique_ptr<central::Console> console;
};
