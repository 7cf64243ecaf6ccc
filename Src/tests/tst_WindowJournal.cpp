/*
 * Runs the main window against a simulated installation and compares the lines its log shows with
 * the events its SQLite journal holds. A test builds a Fixture, which points the user's data
 * folder at a temporary one, may then spoil the journal's place, and only afterwards opens the
 * window. From there simulator commands cause events, and the results are read back through the
 * log widget, a separate journal reader or plain SQL. Besides normal recording, the tests cover a
 * corrupt journal file, a journal folder that cannot be made, and the rescue of unsaved events on
 * closing.
 */
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConnectDialog.h"
#include "GuiTestSupport.h"
#include "HistoryDialog.h"
#include "HistoryModel.h"
#include "MainWindow.h"
#include "ProgramInfo.h"
#include "SimulatedInstallation.h"
#include "WindowFixture.h"
#include "WindowJournal.h"
#include "journal/JournalReader.h"
#include "zorvel_sim/Simulator.h"

namespace {

// An upper limit, not a delay: the waiting macros return as soon as their condition holds.
constexpr int kWaitMs = 30000;

// The window on a simulated installation, with the user's data folder in a temporary folder.
class Fixture : public WindowFixture {
public:
    // Opens no window, so that a test can first put a damaged file or an obstacle where the
    // journal will go.
    explicit Fixture(const std::vector<std::string>& devices) : WindowFixture(devices) {
        if (!dataHome.isValid()) {
            qFatal("no temporary folder");
        }
        // The variable belongs to the whole process, so each fixture replaces the folder left by
        // the test before it. It must be set before the window opens or defaultPath() is asked
        // for.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    }
    // The window writes its journal as it closes: before its folder goes.
    ~Fixture() override { window.reset(); }

    // Splitting an empty string would give a list of one empty line, so an empty log is turned
    // into an empty list here and size() counts real lines.
    QStringList log() const {
        const QString text = WindowFixture::log();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // The standard protocol.
    void connectToInstallation() { WindowFixture::connectToInstallation(false); }

    // Destroyed after the destructor's body but before the base class, so a window left to the
    // base would outlive its folder.
    QTemporaryDir dataHome;
};

// Reads the whole journal, oldest first, through a reader of its own, independent of the window's
// writer.
QStringList journalLines(const QString& path) {
    journal::JournalReader reader(path.toStdString());
    QStringList lines;
    reader.forEach({}, journal::Order::OldestFirst, [&lines](const journal::Entry& e) {
        lines << QString::fromStdString(e.line);
        return true;
    });
    return lines;
}

}  // namespace

class TestWindowJournal : public QObject {
    Q_OBJECT

private slots:
    void theJournalIsInTheDataFolder() {
        QTemporaryDir dataHome;
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        QCOMPARE(WindowJournal::defaultPath(),
                 dataHome.path() + "/Brennor/Kestrava/journal.sqlite");
    }

    void everyLineOfTheLogIsInTheJournalInOrder() {
        Fixture f({"1", "2", "5"});
        f.openWindow();
        const QString path = WindowJournal::defaultPath();
        QVERIFY(QFile::exists(path));
        // Each line, at the moment the log shows it, while the engine's thread waits for the
        // display: the journal has it already.
        journal::JournalReader reader(path.toStdString());
        auto* logView = f.window->findChild<QPlainTextEdit*>("logView");
        int checked = 0;
        QStringList late;
        // The slot only collects mismatches, because a failing QVERIFY would return from the
        // lambda and let the test run on. It holds references to locals of this test.
        connect(logView, &QPlainTextEdit::textChanged, this, [&] {
            // The newest line is the last block; it is empty when the log has just been cleared,
            // and there is nothing to compare then.
            const QString last = logView->document()->lastBlock().text();
            if (last.isEmpty()) {
                return;
            }
            const auto newest = reader.page({}, journal::Order::NewestFirst, std::nullopt, 1);
            ++checked;
            if (newest.empty() || QString::fromStdString(newest.front().line) != last) {
                late << last;
            }
        });
        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().join('\n').contains("адрес 5: Обнаружен прибор"), kWaitMs);
        f.sim.execute("set 2 loop1=fire");
        f.sim.execute("set 5 tamper=1");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().join('\n').contains("адрес 5: Тампер"), kWaitMs);
        // Lines logged while polling goes on are checked too: the journal never lags the log.
        for (int round = 0; round < 3; ++round) {
            const QStringList shown = f.log();
            // Read after the log, so the journal can only be equal or longer. With 3 lines from
            // before the clearing and 12 shown, start is 3 and the 12 entries from there must
            // match.
            const QStringList kept = journalLines(path);
            QVERIFY(kept.size() >= shown.size());
            // The log was cleared when polling started; the journal keeps what came before.
            const int start = kept.indexOf(shown.first());
            QVERIFY(start >= 0);
            QCOMPARE(kept.mid(start, shown.size()), shown);
            QTest::qWait(100);
        }
        f.action("stopQuery")->trigger();
        // The reader, the counter and the list die before the window does, so a line logged during
        // closing must no longer reach the slot.
        logView->disconnect(this);
        // Without this the empty list of late lines would also pass if the slot had never run.
        QVERIFY(checked > 10);
        QCOMPARE(late, QStringList());
        const QStringList shown = f.log();
        const QStringList kept = journalLines(path);
        QVERIFY(shown.size() > 10);
        // Polling has stopped, so the log must now be exactly the journal's tail: with 20 kept and
        // 15 shown, the comparison starts at entry 5.
        QCOMPARE(kept.mid(kept.size() - shown.size()), shown);

        // The session names the installation.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement session(db,
                                  "SELECT port, protocol, program FROM sessions WHERE id = "
                                  "(SELECT session FROM events ORDER BY id DESC LIMIT 1)");
        QVERIFY(session.executeStep());
        QCOMPARE(QString::fromStdString(session.getColumn(0).getString()),
                 QString::fromStdString(f.sim.portPath()));
        QCOMPARE(QString::fromStdString(session.getColumn(1).getString()), QString("стандартный"));
        QCOMPARE(QString::fromStdString(session.getColumn(2).getString()),
                 QString("kestrava ") + ProgramInfo::version);

        // The history opens on this journal, its newest event first.
        f.action("showHistory")->trigger();
        auto* history = f.window->findChild<HistoryDialog*>();
        QVERIFY(history != nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(history));
        // A log line has a prefix before the event's text, while the model's column holds the text
        // alone, hence the comparison of endings.
        QVERIFY(shown.last().endsWith(
            history->model()->index(0, HistoryModel::TextColumn).data().toString()));
    }

    void aDamagedJournalIsMovedAsideAndTheMessageKept() {
        Fixture f({});
        const QString path = WindowJournal::defaultPath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // An SQLite file starts with a fixed signature, so these bytes cannot be taken for a
        // database.
        damaged.write(QByteArray(8192, 'x'));
        damaged.close();
        f.openWindow();
        // The report is a line of the log and, like every line, an event of the new journal.
        const QStringList shown = f.log();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.first().contains("повреждён"));
        journal::JournalReader reader(path.toStdString());
        const auto kept = reader.page({}, journal::Order::OldestFirst, std::nullopt, 10);
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(kept.front().line), shown.first());
        QCOMPARE(kept.front().kind, std::string("system"));
        // The report concerns no device, so its address stays unset.
        QVERIFY(!kept.front().address);
        const QStringList aside =
            QDir(QFileInfo(path).absolutePath()).entryList({"journal.sqlite.damaged-*"});
        QCOMPARE(aside.size(), 1);
    }

    void aJournalThatCannotOpenLeavesMonitoringAlone() {
        Fixture f({"3"});
        // A file where the journal's folder should be.
        QFile blocker(f.dataHome.filePath("Brennor"));
        // A plain file already bears the name of the folder's parent, so the folders below it
        // cannot be created.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f.openWindow();
        const QStringList before = f.log();
        QCOMPARE(before.size(), 1);
        QVERIFY(before.first().contains("Журнал событий " + WindowJournal::defaultPath()));
        QVERIFY(before.first().contains("недоступен"));

        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().join('\n').contains("адрес 3: Обнаружен прибор"), kWaitMs);
        f.sim.execute("set 3 loop2=fire");
        QTRY_VERIFY_WITH_TIMEOUT(f.log().join('\n').contains("адрес 3: Шлейф 2 - пожар"), kWaitMs);
        f.action("stopQuery")->trigger();
        // The log was cleared when polling began, so this looks only at later lines: the failure
        // was reported once and not again with further events.
        for (const QString& line : f.log()) {
            QVERIFY2(!line.contains("Журнал событий"), qPrintable(line));
        }
    }

    // With a journal that cannot be written, the events wait in memory: the status bar counts
    // them for as long as it lasts, and closing offers to keep them in a file.
    void eventsWaitingForTheJournalAreCountedAndKeptOnClose() {
        Fixture f({"3"});
        QFile blocker(f.dataHome.filePath("Brennor"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        f.openWindow();
        auto* label = f.window->findChild<QLabel*>("journalLabel");
        QVERIFY(label->isVisible());
        // The one event is the report of the failure itself.
        QCOMPARE(label->text(), QString("Журнал недоступен, событий в памяти: 1"));
        const QString report = f.log().first();

        f.connectToInstallation();
        QTRY_VERIFY_WITH_TIMEOUT(f.log().join('\n').contains("адрес 3: Обнаружен прибор"), kWaitMs);
        // The log starts afresh with polling; the report still waits with its events.
        QTRY_COMPARE_WITH_TIMEOUT(
            label->text(),
            "Журнал недоступен, событий в памяти: " + QString::number(f.log().size() + 1), kWaitMs);

        // Arms the answer to the next message box, so it has to be called before close(), which
        // does not return until the box is answered. The button is found by its role, independent
        // of its caption.
        auto choose = [](QMessageBox::ButtonRole role) {
            whenModal<QMessageBox>([role](QMessageBox* box) {
                for (QAbstractButton* button : box->buttons()) {
                    if (box->buttonRole(button) == role) {
                        button->click();
                    }
                }
            });
        };
        // Declining keeps the window open and the connection as it was.
        choose(QMessageBox::RejectRole);
        QVERIFY(!f.window->close());
        QVERIFY(f.action("disconnect")->isEnabled());

        QTemporaryDir dir;
        const QString path = dir.filePath("события.txt");
        choose(QMessageBox::AcceptRole);
        // Armed together with the answer above, since both dialogs appear within the single
        // close() below.
        whenModal<QFileDialog>([path](QFileDialog* dialog) {
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
            // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
            // still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();
        });
        QVERIFY(f.window->close());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList kept = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        // The oldest waiting event comes first, although the log itself no longer shows it.
        QCOMPARE(kept.first(), report);
        QVERIFY(kept.join('\n').contains("адрес 3: Обнаружен прибор"));
        // The closing of the program is an event too, and has to be in the file as its last line.
        QVERIFY2(kept.last().contains("] Программа закрыта ("), qPrintable(kept.last()));
    }
};

QTEST_MAIN(TestWindowJournal)
#include "tst_WindowJournal.moc"
