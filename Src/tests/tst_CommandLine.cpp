#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include "KestravaVersion.h"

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
