#include <SQLiteCpp/SQLiteCpp.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include "KestravaVersion.h"
#include "zorvel_sim/Simulator.h"

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// The window's program as a user starts it; `display` false takes every display away.
Run run(const QStringList& args, bool display = true) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (display) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            env.remove(name);
        }
    }
    process.setProcessEnvironment(env);
    process.start(KESTRAVA_APP, args);
    Run r;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    return r;
}

// The window's program left running, with settings and a journal of its own in `home`.
class Running {
public:
    Running(const QString& home, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("XDG_DATA_HOME", home + "/data");
        env.insert("LANG", "ru_RU.UTF-8");
        process.setProcessEnvironment(env);
        process.start(KESTRAVA_APP, args);
        process.waitForStarted();
        journal = home + "/data/Brennor/Kestrava/journal.sqlite";
    }
    ~Running() {
        process.kill();
        process.waitForFinished();
    }

    // Waits for a journal row of that text, from a session on that port; false after 30 s.
    bool journaled(const QString& text, const QString& port) {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && process.state() == QProcess::Running) {
            QTest::qWait(200);
            try {
                SQLite::Database db(journal.toStdString(), SQLite::OPEN_READONLY);
                SQLite::Statement query(db,
                                        "SELECT count(*) FROM events JOIN sessions "
                                        "ON events.session = sessions.id "
                                        "WHERE events.text = ? AND sessions.port LIKE ?");
                query.bind(1, text.toStdString());
                query.bind(2, port.toStdString());
                if (query.executeStep() && query.getColumn(0).getInt() > 0) {
                    return true;
                }
            } catch (const SQLite::Exception&) {
                // Not made yet.
            }
        }
        return false;
    }

    QProcess process;
    QString journal;
};

}  // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void versionIsTheProjects() {
        const QString version = QString("kestrava ") + kestravaVersion + "\n";
        const Run r = run({"--version"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, version);
        // Nor does it need a display to say so.
        const Run headless = run({"--version"}, false);
        QCOMPARE(headless.status, 0);
        QCOMPARE(headless.out, version);
    }

    // Qt takes its own options first; only the rest is the program's, which here goes as far as
    // the demo's missing scenario.
    void qtOptionsAreLeftToQt() {
        const Run r = run({"-platform", "offscreen", "-reverse", "--demo", "/nonexistent.json"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("kestrava: the demo installation did not start"),
                 qPrintable(r.err));
    }

    void aBadArgumentExitsWithTwoAndSaysWhy() {
        const Run r = run({"--demo", "a.json", "b.json"});
        QCOMPARE(r.status, 2);
        QCOMPARE(r.out, QString());
        const QString reason =
            "kestrava: The following argument was not expected: b.json\n"
            "Run with --help for more information.\n";
        // After whatever Qt itself warns of on this machine.
        QVERIFY2(r.err == reason || r.err.endsWith("\n" + reason), qPrintable(r.err));
    }

    void aProtocolNeedsAPortAndAPortExcludesTheDemo() {
        const Run alone = run({"--protocol", "extended"});
        QCOMPARE(alone.status, 2);
        QVERIFY2(alone.err.contains("--protocol is the variant of --port or of --demo"),
                 qPrintable(alone.err));
        QCOMPARE(run({"--port", "/dev/ttyUSB0", "--demo"}).status, 2);
        const Run wrong = run({"--port", "/dev/ttyUSB0", "--protocol", "fast"});
        QCOMPARE(wrong.status, 2);
        QVERIFY2(wrong.err.contains("--protocol"), qPrintable(wrong.err));
    }

    // The console's broker is checked before any window opens; a site monitor's options exclude
    // it.
    void aCentralConsoleNeedsABrokerUrl() {
        const Run wrong = run({"--central", "http://broker:1883"});
        QCOMPARE(wrong.status, 2);
        QVERIFY2(wrong.err.contains("kestrava: --central: the broker's address must begin with "
                                    "mqtt:// or mqtts://: http://broker:1883"),
                 qPrintable(wrong.err));
        QCOMPARE(run({"--central", "mqtt://127.0.0.1", "--port", "/dev/ttyUSB0"}).status, 2);
        QCOMPARE(run({"--central", "mqtt://127.0.0.1", "--demo"}).status, 2);
    }

    // A simulator behind a link, as a udev symlink or the simulator's --link: no connect dialog
    // lists it, and the command line connects to it at start.
    void aPortNamedOnTheCommandLineIsPolledAtStart() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        zorvel_sim::SimulatorOptions options;
        options.linkPath = home.filePath("converter").toStdString();
        zorvel_sim::Simulator sim(options);
        std::string error;
        QVERIFY2(sim.start(&error), error.c_str());
        sim.execute("add 70 variant=extended");
        Running app(home.path(), {"--port", home.filePath("converter"), "--protocol", "extended"});
        QVERIFY(app.journaled("Обнаружен прибор", home.filePath("converter")));
        sim.stop();
    }

    // The demo shows its installation moving at once, without the connect dialog.
    void theDemoConnectsByItself() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        Running app(home.path(), {"--demo"});
        QVERIFY(app.journaled("Обнаружен прибор", "/dev/pts/%"));
    }

    // A bad value is a bad argument whether or not there is a display to show the window on.
    void aBadValueExitsWithTwoAlsoWithoutADisplay() {
        for (const bool display : {true, false}) {
            const Run r = run({"--lang", "de"}, display);
            QCOMPARE(r.status, 2);
            QVERIFY2(r.err.contains("--lang"), qPrintable(r.err));
            QVERIFY2(!r.err.contains("kestrava-cli --port"), qPrintable(r.err));
        }
    }

    void withoutADisplayItSaysWhatToDoInstead() {
        const Run r = run({"--demo"}, false);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("kestrava-cli --port ttyUSB0"), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_CommandLine.moc"
