// The window in English: its flows, its event texts and times, and every dialog free of Russian.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTranslator>
#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "AboutProgram.h"
#include "AlarmListModel.h"
#include "ConnectDialog.h"
#include "EventText.h"
#include "GuiTestSupport.h"
#include "HistoryDialog.h"
#include "Language.h"
#include "LegendDialog.h"
#include "MainWindow.h"
#include "NewCommandDialog.h"
#include "OldCommandDialog.h"
#include "OpenFailureText.h"
#include "OptionsDialog.h"
#include "ProgramInfo.h"
#include "QAboutDialog.h"
#include "QAboutForm.h"
#include "ReportSettings.h"
#include "SimulatedInstallation.h"
#include "WindowFixture.h"
#include "journal/Render.h"
#include "kestrava/Kestrava.h"
#include "zorvel_sim/Simulator.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/Reason.h"

namespace {

// Generous: only there so that a broken flow fails instead of hanging.
constexpr int kWaitMs = 30000;

// One letter of the script anywhere in a text is enough to match, so a single untranslated word
// inside an English sentence is caught. An empty text doesn't match.
const QRegularExpression kCyrillic(QStringLiteral("\\p{Cyrillic}"));

// Every text a person can see in `top` that holds a Cyrillic letter, with where it was: titles,
// tooltips and status tips, labels, buttons, group titles, combo box items, text fields, tabs,
// the cells and headers of tables, menus and actions, hidden ones too.
QStringList cyrillicTexts(QWidget* top) {
    QStringList found;
    // Records the class, object name and property along with the text, so that a failure says
    // which widget to look at. The four strings go into one arg() call, which fills all places in
    // a single pass: a "%1" inside a widget's own text stays as it is.
    auto check = [&found](const QObject* where, const char* what, const QString& text) {
        if (text.contains(kCyrillic)) {
            found << QStringLiteral("%1 %2 %3: %4")
                         .arg(QString::fromLatin1(where->metaObject()->className()),
                              where->objectName(), QString::fromLatin1(what), text);
        }
    };
    // An action without a tool tip of its own returns one made from its text, so one untranslated
    // action can be listed twice.
    auto checkActions = [&check](const QList<QAction*>& actions) {
        for (const QAction* a : actions) {
            check(a, "text", a->text());
            check(a, "toolTip", a->toolTip());
            check(a, "statusTip", a->statusTip());
        }
    };
    // Reads the rows directly under the root, which is all a table has; children of tree items are
    // not descended into. A view that has not been given a model is passed over.
    auto checkModel = [&check](const QAbstractItemView* view) {
        const QAbstractItemModel* m = view->model();
        if (m == nullptr) {
            return;
        }
        for (int c = 0; c < m->columnCount(); ++c) {
            check(view, "header", m->headerData(c, Qt::Horizontal).toString());
        }
        for (int r = 0; r < m->rowCount(); ++r) {
            check(view, "row header", m->headerData(r, Qt::Vertical).toString());
            check(view, "row tooltip", m->headerData(r, Qt::Vertical, Qt::ToolTipRole).toString());
            for (int c = 0; c < m->columnCount(); ++c) {
                check(view, "cell", m->index(r, c).data().toString());
                check(view, "cell tooltip", m->index(r, c).data(Qt::ToolTipRole).toString());
            }
        }
    };
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    // findChildren() returns descendants without the widget itself, and the title of the window is
    // on `top`.
    widgets.prepend(top);
    for (QWidget* w : widgets) {
        // Menus come before the visibility test because a closed menu counts as hidden, and its
        // title would otherwise be missed.
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            check(menu, "title", menu->title());
        }
        // isVisibleTo() asks whether the widget would show if `top` did, so the walk also works on
        // a window that is not on the screen. Parts hidden on purpose are skipped, and with them
        // the pages of a tab widget that are not in front; of those the tab titles are still read.
        // `top` is exempt, as it may itself be hidden.
        if (w != top && !w->isVisibleTo(top)) {
            continue;
        }
        check(w, "windowTitle", w->windowTitle());
        check(w, "toolTip", w->toolTip());
        check(w, "statusTip", w->statusTip());
        // The first matching cast decides which texts are read. QPlainTextEdit is not a QTextEdit,
        // so both have a branch, while a QTextBrowser falls under QTextEdit. Spin boxes and date
        // fields need no branch: the line edit inside them is a child widget and is met by itself.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            check(w, "text", label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            check(w, "text", button->text());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            check(w, "title", group->title());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // All items are read, not just the current one, since the others appear as soon as the
            // list is opened.
            for (int i = 0; i < combo->count(); ++i) {
                check(w, "item", combo->itemText(i));
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            check(w, "text", edit->text());
            check(w, "placeholder", edit->placeholderText());
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
            check(w, "text", plain->toPlainText());
        } else if (auto* rich = qobject_cast<QTextEdit*>(w)) {
            check(w, "text", rich->toPlainText());
        } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                check(w, "tab", tabs->tabText(i));
            }
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            // A table's headers are item views on the same model, so they come through here too
            // and one Russian cell may be listed more than once. That lengthens the failure
            // message but doesn't change the verdict.
            checkModel(view);
        }
    }
    // Actions are not widgets, so the loop above doesn't meet them. They are gathered from the
    // whole object tree with no test of visibility.
    checkActions(top->findChildren<QAction*>());
    return found;
}

// A macro and not a function because QVERIFY2 returns from the function it stands in: here that
// ends the test itself, whereas from a helper the test would go on. The widget is walked once, and
// the message lists all findings, one to a line.
#define VERIFY_ENGLISH(widget)                                       \
    do {                                                             \
        const QStringList russian = cyrillicTexts(widget);           \
        QVERIFY2(russian.isEmpty(), qPrintable(russian.join('\n'))); \
    } while (false)

// A QSettings can't be copied; the returned object is built directly in the caller. Each call
// makes a new one on the same store, and Qt lets objects of one process see each other's changes
// at once, so a test may write through one and read through another.
QSettings settings() {
    return QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
}

// The operator's window on the simulated installation.
class Fixture : public WindowFixture {
public:
    // The window opens within the constructor, so whatever it is to find in the settings at its
    // start has to be saved before a Fixture is made. A test that needs another port list uses
    // WindowFixture and makes the window itself.
    explicit Fixture(const std::vector<std::string>& devices) : WindowFixture(devices) {
        openWindow();
    }
};

}  // namespace

// Qt Test runs the private slots in the order they are declared, in one process with one
// application object. The installed language is therefore shared by all tests, and a test that
// takes the catalogue away must put it back.
class TestEnglish : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first init(), so the settings folder is dealt with before anything is
    // cleared or saved. The comparison confirms that the language main() installed is the one in
    // force, on which the other tests rest.
    void initTestCase() {
        USE_OWN_FOLDER(settingsDir);
        QCOMPARE(uiLanguage(), journal::Language::English);
    }
    // Runs before each test, so a language or a broker address saved by one test is gone when the
    // next opens its window.
    void init() { settings().clear(); }

    void theLanguageComesFromTheCommandLineTheOptionsOrTheLocale() {
        using journal::Language;
        const QLocale russian(QLocale::Russian, QLocale::Russia);
        const QLocale british(QLocale::English, QLocale::UnitedKingdom);
        const QLocale german(QLocale::German, QLocale::Germany);
        // The country plays no part: Russian as used in Ukraine still gives Russian. Whatever is
        // not Russian gives English, be it German or the C locale, which names no real language.
        QCOMPARE(languageOfLocale(russian), Language::Russian);
        QCOMPARE(languageOfLocale(QLocale(QLocale::Russian, QLocale::Ukraine)), Language::Russian);
        QCOMPARE(languageOfLocale(british), Language::English);
        QCOMPARE(languageOfLocale(german), Language::English);
        QCOMPARE(languageOfLocale(QLocale::c()), Language::English);

        // The arguments go from strongest to weakest: command line, saved option, locale. The
        // first one given wins. With English on the command line, Russian saved and a Russian
        // locale, the result is English; with the first two empty, the locale decides.
        QCOMPARE(chooseLanguage(std::nullopt, std::nullopt, russian), Language::Russian);
        QCOMPARE(chooseLanguage(std::nullopt, std::nullopt, german), Language::English);
        QCOMPARE(chooseLanguage(std::nullopt, Language::English, russian), Language::English);
        QCOMPARE(chooseLanguage(std::nullopt, Language::Russian, german), Language::Russian);
        QCOMPARE(chooseLanguage(Language::English, Language::Russian, russian), Language::English);
        QCOMPARE(chooseLanguage(Language::Russian, Language::English, german), Language::Russian);

        // Holds because init() has just cleared the settings: no saved value reads as no choice,
        // not as a default language.
        QCOMPARE(savedLanguage(), std::nullopt);
        saveLanguage(Language::Russian);
        QCOMPARE(savedLanguage(), std::optional<Language>(Language::Russian));
        saveLanguage(Language::English);
        QCOMPARE(settings().value("language").toString(), QString("en"));
        // Saving no choice removes the key instead of storing an empty value, so the locale
        // decides again at the next start.
        saveLanguage(std::nullopt);
        QVERIFY(!settings().contains("language"));
        // A value that is not a known language reads as no choice, so a settings file edited by
        // hand can't leave the program without a language.
        settings().setValue("language", "fr");
        QCOMPARE(savedLanguage(), std::nullopt);
    }

    void eventLinesHaveTheLocalesTimeAndEnglishTexts() {
        // 14:48:55 local time on 15 December 2026, as the window's locale writes it.
        const QDateTime when(QDate(2026, 12, 15), QTime(14, 48, 55));
        // The arguments after the time are address 12, loop 2 and state 6, the same numbers the
        // journal entry below carries, and state 6 is worded as fire. Both roads, the live event
        // and the stored entry, must give one and the same line.
        const zorvel_system::LoopLineEvent fire(static_cast<std::time_t>(when.toSecsSinceEpoch()),
                                                12, 2, 6);
        const QString expected = QStringLiteral("[12/15/26 2:48:55 PM] Address 12: Loop 2 - fire");
        // The C locale has a language value of its own, so this shows that the default locale was
        // really replaced, although main() sets the environment to C.
        QCOMPARE(QLocale().language(), QLocale::English);
        QCOMPARE(stampText(when), QString("12/15/26 2:48:55 PM"));
        QCOMPARE(eventLine(journal::kind::Loop, fire), expected);

        journal::Entry entry;
        entry.timeMs = when.toMSecsSinceEpoch() + 640;  // the line keeps to the second
        entry.kind = journal::kind::Loop;
        entry.address = 12;
        entry.number = 2;
        entry.state = 6;
        // The stored text is Russian, yet the line expected is English: the wording has to be made
        // anew from kind, number and state, and not taken from this field.
        entry.text = "Шлейф 2 - пожар";
        QCOMPARE(entryLine(entry), expected);
        QCOMPARE(entryText(entry), QString("Loop 2 - fire"));
        QCOMPARE(AlarmListModel::className(alarms::AlarmClass::Fire), QString("Fire"));
        QCOMPARE(AlarmListModel::whatName(alarms::What::Converter), QString("USB-RS485 converter"));
    }

    void everyReasonAPortDoesNotOpenIsEnglish() {
        // The errors are listed by hand, so a value added to OpenError is checked only once it is
        // added here as well.
        for (const rs485::OpenError error :
             {rs485::OpenError::NoSuchPort, rs485::OpenError::PermissionDenied,
              rs485::OpenError::Busy, rs485::OpenError::NotSerialPort,
              rs485::OpenError::ParityNotSupported, rs485::OpenError::Other}) {
            rs485::OpenFailure failure;
            failure.error = error;
            failure.group = "dialout";
            const QString text = openFailureText(failure);
            QVERIFY(!text.isEmpty());
            QVERIFY2(!text.contains(kCyrillic), qPrintable(text));
        }
        // Qt's own buttons stay English: no Russian catalogue of Qt is installed.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
    }

    void pollingAlarmsAndHistoryInEnglish() {
        Fixture f({"1", "2", "5"});
        QCOMPARE(f.window->windowTitle(),
                 "Zorvel System Monitor - " + QString::fromUtf8(ProgramInfo::version));
        QCOMPARE(f.label("portLabel"), QString("port: -"));
        f.connectToInstallation();
        QCOMPARE(f.label("portLabel"), "port: " + QString::fromStdString(f.sim.portPath()));
        QCOMPARE(f.label("protocolLabel"), QString("protocol: standard"));

        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("Address 5: Device found"), kWaitMs);
        f.sim.execute("set 2 loop1=fire");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("Address 2: Loop 1 - fire"), kWaitMs);
        const QString first = f.log().section('\n', 0, 0);
        // The line carries the real time of the run, so the pattern fixes the shape of the stamp
        // and not its value: month and day without leading zeros, a two-digit year, seconds, and
        // AM or PM.
        QVERIFY2(first.contains(QRegularExpression(
                     "^\\[\\d{1,2}/\\d{1,2}/\\d\\d \\d{1,2}:\\d\\d:\\d\\d [AP]M\\] "
                     "Resetting all addresses$")),
                 qPrintable(first));

        // The alarm list and the count of what waits for the operator.
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 1, kWaitMs);
        QCOMPARE(f.alarms()->index(0, AlarmListModel::ClassColumn).data().toString(),
                 QString("Fire"));
        QCOMPARE(f.alarms()->index(0, AlarmListModel::WhatColumn).data().toString(),
                 QString("Loop 1"));
        QCOMPARE(f.alarms()->index(0, AlarmListModel::AcknowledgedColumn).data().toString(),
                 QString("no"));
        QCOMPARE(f.alarms()->index(0, 0).data(Qt::ToolTipRole).toString(),
                 QString("Loop 1 - fire"));
        QCOMPARE(f.label("unacknowledgedLabel"), QString("Unacknowledged alarms: 1"));
        f.action("acknowledge")->trigger();
        // section() with -1 takes the last line of the log. It is read straight after trigger()
        // with no wait, so the acknowledgement must be finished and logged by the time the action
        // returns.
        QVERIFY(f.log().section('\n', -1).contains("] Alarms acknowledged: 1 ("));
        // The loop is still in fire, so the row stays in the list after the acknowledgement and
        // only its mark changes from "no" to "yes".
        QCOMPARE(f.alarms()->index(0, AlarmListModel::AcknowledgedColumn).data().toString(),
                 QString("yes"));

        // The walk passes over hidden parts, so it is taken when there is most to see: advanced
        // mode unlocked, a row in the alarm list and lines in the log.
        f.unlockAdvancedMode();
        VERIFY_ENGLISH(f.window.get());

        // The history reads the same journal, whose texts are Russian, and shows them in English.
        f.action("showHistory")->trigger();
        auto* history = f.window->findChild<HistoryDialog*>();
        QVERIFY(history != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(history->isVisible(), kWaitMs);
        const QAbstractItemModel* rows = history->findChild<QTableView*>()->model();
        // Address, event and text of every row.
        const auto texts = [rows] {
            QStringList shown;
            for (int r = 0; r < rows->rowCount(); ++r) {
                // The fire at address 2 becomes "2 Loop 1: Loop 1 - fire". A program message
                // belongs to no device, so its address is empty and its line begins with the
                // space, as the check further down expects.
                shown << rows->index(r, 1).data().toString() + " " +
                             rows->index(r, 2).data().toString() + ": " +
                             rows->index(r, 3).data().toString();
            }
            return shown;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            texts().contains("2 Loop 1: Loop 1 - fire"),
            qPrintable(history->findChild<QLabel*>("message")->text() + texts().join('\n')),
            kWaitMs);
        QVERIFY2(texts().contains(" Program message: Resetting all addresses"),
                 qPrintable(texts().join('\n')));
        VERIFY_ENGLISH(history);

        // The text filter looks in the English text, as the rows show it.
        auto* words = history->findChild<QLineEdit*>("text");
        QVERIFY(words != nullptr);
        // Applied a moment after the change, as typed.
        const auto filterBy = [words](const QString& text) { words->setText(text); };
        for (const QString& english : {QString("fire"), QString("Loop")}) {
            filterBy(english);
            // Asks for two things at once because all_of is true for an empty list: without the
            // fire row, a table just being refilled would pass. Only what follows the first ": "
            // is searched, as the event column also says "Loop 1" and would hide a row whose text
            // doesn't hold the word.
            const auto onlyWith = [&texts, english] {
                const QStringList shown = texts();
                return shown.contains("2 Loop 1: Loop 1 - fire") &&
                       std::all_of(shown.begin(), shown.end(), [english](const QString& row) {
                           return row.section(": ", 1).contains(english);
                       });
            };
            QTRY_VERIFY2_WITH_TIMEOUT(onlyWith(), qPrintable(english + ": " + texts().join('\n')),
                                      kWaitMs);
        }
        // The word stands in the journal's stored Russian text but in no English row, so a filter
        // that searched the stored text would still find the fire here.
        filterBy("пожар");
        QTRY_COMPARE_WITH_TIMEOUT(rows->rowCount(), 0, kWaitMs);
        // An empty filter brings the rows back. It also has to come before the tool tip check at
        // the end, which reads row 0.
        filterBy("");
        QTRY_VERIFY_WITH_TIMEOUT(texts().contains("2 Loop 1: Loop 1 - fire"), kWaitMs);

        // Dates as the rows write them, in the period's fields and the report's heading too.
        const QString format = QLocale().dateFormat(QLocale::ShortFormat) + " " +
                               QLocale().timeFormat(QLocale::ShortFormat);
        QCOMPARE(history->findChild<QDateTimeEdit*>("fromTime")->displayFormat(), format);
        QCOMPARE(history->findChild<QDateTimeEdit*>("toTime")->displayFormat(), format);
        // The date of making is the last line of the heading. Its time has no seconds, unlike the
        // log's stamps, because the short time format leaves them out.
        const QString made = history->reportHeading().last();
        QVERIFY2(made.contains(QRegularExpression("^Report made \\d{1,2}/\\d{1,2}/\\d\\d "
                                                  "\\d{1,2}:\\d\\d [AP]M$")),
                 qPrintable(made));
        // The longest event names are not cut, and every event's name is its tool tip.
        auto* table = history->findChild<QTableView*>();
        for (const char* name : {"Reset from the device", "Connection restored"}) {
            QVERIFY2(table->horizontalHeader()->sectionSize(2) >=
                         table->fontMetrics().horizontalAdvance(name),
                     name);
        }
        QCOMPARE(rows->index(0, 2).data(Qt::ToolTipRole), rows->index(0, 2).data());
        history->close();
    }

    // The converter pulled out and put back: the wait and the reconnection, as every other line,
    // in the window's language, although the journal keeps them in Russian.
    void aReplugIsLoggedInEnglish() {
        // Declared before the fixture, so the folder that holds the link is removed after the
        // simulator and the window are gone.
        QTemporaryDir dir;
        zorvel_sim::SimulatorOptions options;
        // The pty changes with a replug; the link stays, as a udev rule's name does.
        options.linkPath = dir.filePath("zorvel").toStdString();
        // The base class is used because the window must be offered the link's path, which
        // Fixture's constructor has no way to pass on.
        WindowFixture f({"1"}, options);
        f.window = std::make_unique<MainWindow>(nullptr, onlyPort(options.linkPath));
        f.window->show();
        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("Address 1: Device found"), kWaitMs);

        QVERIFY(f.sim.execute("unplug").ok);
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("] Waiting for the USB-RS485 converter: " +
                                                  QString::fromStdString(options.linkPath)),
                                 kWaitMs);
        QVERIFY(f.sim.execute("replug").ok);
        QTRY_VERIFY_WITH_TIMEOUT(
            f.log().contains("] Connection to the USB-RS485 converter restored"), kWaitMs);
        // The first "Device found" comes from the connection and the second from after the replug.
        // Waiting for two shows that polling really goes on again, and not merely that the message
        // about it was written.
        QTRY_VERIFY_WITH_TIMEOUT(f.log().count("Address 1: Device found") == 2, kWaitMs);
        QVERIFY2(!f.log().contains(QRegularExpression("[\\x{0400}-\\x{04FF}]")),
                 qPrintable(f.log()));
    }

    // A reason travels as a code and is worded here: a setting that cannot work, a journal or
    // a broker that fails, a port that does not open, a command refused, all in English where
    // the alarm list, the tray and the log show them.
    void messagesWithAReasonAreEnglish() {
        ReportSettings reports;
        reports.mqtt.url = "http://127.0.0.1:1";
        QSettings saved = settings();
        reports.save(saved);
        saved.sync();
        Fixture f({"4"});
        QTRY_VERIFY2_WITH_TIMEOUT(
            f.log().contains("] Reporting not started, monitoring goes on: the broker's address "
                             "must begin with mqtt:// or mqtts://: http://127.0.0.1:1"),
            qPrintable(f.log()), kWaitMs);
        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains("Address 4: Device found"), kWaitMs);
        f.sim.execute("set 4 loop2=fire");
        QTRY_COMPARE_WITH_TIMEOUT(f.alarms()->rowCount(), 1, kWaitMs);
        VERIFY_ENGLISH(f.window.get());

        // The texts the alarm list, its tool tips, the tray and the log take from a row.
        rs485::OpenFailure busy;
        busy.error = rs485::OpenError::Busy;
        namespace message = zorvel_system::message;
        namespace reason = zorvel_system::reason;
        // Each message is an identifier with its arguments in order, and a reason is one argument
        // among them. It may be a bare code, such as disk_full, or a code with a detail after a
        // colon: commands_waiting:16 carries the number 16.
        const journal::ProgramMessage messages[] = {
            {message::PortNotOpened, {"/dev/ttyUSB0", reason::fromOpenFailure(busy)}},
            {message::JournalNotWritable, {"/j.db", "disk_full", "10"}},
            {message::JournalNotWritable, {"/j.db", reason::fromErrno(EROFS), "10"}},
            {message::JournalDamagedRenamed, {"/j.db", "not_a_database", "/j.db.damaged-1"}},
            {message::AlertStartFailed, {"/siren", reason::fromErrno(ENOENT)}},
            {message::MqttBrokerUnreachable, {"mqtt://127.0.0.1:1883", "not_authorized"}},
            {message::MqttBrokerUnreachableEventsWait,
             {"mqtt://127.0.0.1:1883", reason::fromErrno(ECONNREFUSED)}},
            {message::MqttJournalUnreadable, {"journal_read_error"}},
            {message::MqttCommandRefused, {"unknown_command:\"boom\""}},
            {message::MqttCommandFailed, {"reset 5", "commands_waiting:16"}},
            {message::MqttRejectionsSummed, {"3", "10", "bad_json"}},
            {message::ReportsStartFailed, {"password_file_unreadable:/p"}},
        };
        for (const journal::ProgramMessage& m : messages) {
            journal::Entry e;
            e.kind = journal::kind::System;
            e.message = m.id;
            e.arguments = m.arguments;
            // Text and line are filled in Russian, as the journal keeps them, so that a function
            // which falls back on the stored words instead of wording the message anew fails the
            // check for Cyrillic letters.
            e.text = journal::programMessageText(m, journal::Language::Russian);
            e.line = "[Tue Dec 15 12:00:00 2026] " + e.text;
            for (const QString& text : {entryText(e), entryMessage(e), entryLine(e)}) {
                QVERIFY2(!text.contains(kCyrillic), qPrintable(text));
                // An identifier shown in place of a sentence holds no Cyrillic letter and would
                // pass the check above, so it is ruled out separately.
                QVERIFY2(!text.contains(QString::fromStdString(m.id)), qPrintable(text));
            }
        }
    }

    void aPortThatCannotBeOpenedSaysWhyInEnglish() {
        // The dialog is offered a port that doesn't exist, so accepting it leads to a failed
        // opening without any simulator.
        MainWindow window(nullptr, PortLists{[] { return std::vector<std::string>{"ttyNOSUCH9"}; },
                                             [] { return std::vector<std::string>{}; }});
        // The handlers collect and the test judges afterwards, because a failed QVERIFY inside a
        // lambda leaves just the lambda. Both are set before trigger(), and the lists are read
        // right after it, so both dialogs have to be closed by then.
        QStringList russian;
        QStringList texts;
        whenModal<ConnectDialog>([&russian](ConnectDialog* dialog) {
            russian << cyrillicTexts(dialog);
            dialog->accept();
        });
        whenModal<QMessageBox>([&](QMessageBox* box) {
            russian << cyrillicTexts(box);
            texts << box->windowTitle() << box->text() << box->informativeText();
            box->button(QMessageBox::Ok)->click();
        });
        window.findChild<QAction*>("connect")->trigger();
        QVERIFY2(russian.isEmpty(), qPrintable(russian.join('\n')));
        // value() gives an empty string for a missing index, so if the message box never came this
        // comparison fails where at() would stop the whole run.
        QCOMPARE(texts.value(0), QString("Error"));
        QCOMPARE(texts.value(1), QString("Error opening the port ttyNOSUCH9"));
        QVERIFY2(texts.value(2).startsWith("There is no such port."), qPrintable(texts.value(2)));
    }

    void theOptionsChooseTheLanguageOfTheNextStart() {
        Fixture f({});
        f.unlockAdvancedMode();
        QStringList russian;
        QString note;
        whenModal<OptionsDialog>([&](OptionsDialog* dialog) {
            russian = cyrillicTexts(dialog);
            auto* box = dialog->findChild<QComboBox*>("languageBox");
            QCOMPARE(box->currentIndex(), 0);  // as the locale says, until chosen
            // The texts of all labels are joined, so the note about the next start is found
            // whichever label holds it.
            for (const QLabel* label : dialog->findChildren<QLabel*>()) {
                note += label->text();
            }
            // Entry 1 is Russian, as the saved value shows after the dialog is accepted. Entry 0
            // stands for no choice.
            box->setCurrentIndex(1);
            dialog->accept();
        });
        f.action("options")->trigger();
        QVERIFY2(russian.isEmpty(), qPrintable(russian.join('\n')));
        QVERIFY2(note.contains("next start"), qPrintable(note));
        QCOMPARE(savedLanguage(), std::optional<journal::Language>(journal::Language::Russian));
        // The running window keeps its language.
        QCOMPARE(f.label("portLabel"), QString("port: -"));

        // Cancelled, the dialog leaves the choice as it was.
        whenModal<OptionsDialog>([](OptionsDialog* dialog) {
            // The dialog is a new one, so the index shows that it starts from the saved choice.
            // Another entry is then picked and the dialog rejected, to show that merely changing
            // the box saves nothing.
            QCOMPARE(dialog->findChild<QComboBox*>("languageBox")->currentIndex(), 1);
            dialog->findChild<QComboBox*>("languageBox")->setCurrentIndex(2);
            dialog->reject();
        });
        f.action("options")->trigger();
        QCOMPARE(savedLanguage(), std::optional<journal::Language>(journal::Language::Russian));
    }

    void noDialogShowsRussian() {
        // The command dialogs are given a pointer to this object. Declared first, it is destroyed
        // last and outlives them.
        kestrava::Kestrava monitor;
        for (const bool extended : {false, true}) {
            ConnectDialog connect(extended, nullptr, onlyPort("ttyUSB0"));
            connect.show();
            VERIFY_ENGLISH(&connect);
            OptionsDialog options(nullptr, extended);
            options.show();
            VERIFY_ENGLISH(&options);
        }
        OldCommandDialog oldCommands(&monitor);
        oldCommands.show();
        VERIFY_ENGLISH(&oldCommands);
        NewCommandDialog newCommands(&monitor);
        newCommands.show();
        VERIFY_ENGLISH(&newCommands);
        LegendDialog legend;
        legend.show();
        VERIFY_ENGLISH(&legend);
        // The walk needs a widget, so it is given the form the dialog shows, after
        // fillAboutDialog() has put the program's texts in.
        QAboutDialog about;
        fillAboutDialog(about);
        about.form()->show();
        VERIFY_ENGLISH(about.form());
        QTemporaryDir dir;
        // The folder is new and empty, so the journal named here doesn't exist, and the walk sees
        // the dialog as it looks without one.
        HistoryDialog history(dir.filePath("none.sqlite"), QString());
        history.show();
        VERIFY_ENGLISH(&history);
    }

    // Without the English catalogue the same walk finds the Russian texts: it looks where they
    // are.
    void theWalkFindsRussianWithoutTheCatalogue() {
        // Found as a child of the application object, which the installed translator must
        // therefore be. removeTranslator() returns true only for a translator that was installed,
        // so the second check confirms that the catalogue is really out of use.
        auto* english = qApp->findChild<QTranslator*>();
        QVERIFY(english != nullptr);
        QVERIFY(QCoreApplication::removeTranslator(english));
        QStringList found;
        {
            // Built after the removal, because a dialog takes its texts when it is constructed.
            // The inner block destroys it before the catalogue returns, so the change of language
            // doesn't reach it.
            OptionsDialog options(nullptr, true);
            options.show();
            found = cyrillicTexts(&options);
        }
        // Put back before the findings are judged: a failed QVERIFY returns at once and would
        // leave the application without its catalogue.
        QVERIFY(QCoreApplication::installTranslator(english));
        QVERIFY(found.size() > 10);
        QVERIFY2(found.join('\n').contains("Настройки программы"), qPrintable(found.join('\n')));
    }

private:
    // A member, so the folder lasts as long as the test object and is deleted with it, after the
    // last test.
    QTemporaryDir settingsDir;
};

// Written out instead of QTEST_MAIN because the environment has to be set before QApplication
// reads it, and the language installed before the first window is made. Locals are destroyed in
// reverse order, so the data folder goes last, after the tests and the application.
int main(int argc, char* argv[]) {
    // A locale that is not English, so that the window's own English locale is the one used, and
    // a fixed zone for the times written.
    qputenv("LC_ALL", "C");
    qputenv("LANG", "C");
    qputenv("TZ", "UTC");
    // The window's journal in a folder of this run alone, which no other test touches.
    const QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    // The folder given doesn't exist, so the English texts can come only from the catalogue built
    // into the program, and no translation installed on the machine can change the result. Without
    // that catalogue the run is aborted, as none of the tests would mean anything.
    if (!installLanguage(app, journal::Language::English, QStringLiteral("/nonexistent"))) {
        qFatal("the English catalogue is not built in");
    }
    TestEnglish test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_English.moc"
