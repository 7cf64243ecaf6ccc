// The central console's dialog: the broker's settings checked before they are kept.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

#include "CentralDialog.h"
#include "GuiTestSupport.h"
#include "MainWindow.h"
#include "SimulatedInstallation.h"

// Drives the dialog's input checks with a table of broker settings, then its disconnect button,
// then the whole way from a site monitor's menu action. A refused set must leave the dialog open
// with its reason shown; an accepted one must close it and come back unchanged from QSettings. The
// tests share one temporary folder, filled once before them, and one settings store, so what an
// earlier test saved is still there for a later one unless it is overwritten.
class TestCentralDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        USE_OWN_FOLDER(dir);
        // Both files must exist before the rows that name them run. The word written here is also
        // what the saved settings file is searched for later.
        std::ofstream(dir.filePath(QStringLiteral("password")).toStdString()) << "secret\n";
        // Not a certificate, yet the row "TLS with a login" is accepted with it: the dialog does
        // not judge what the CA file holds.
        std::ofstream(dir.filePath(QStringLiteral("ca.pem")).toStdString()) << "not checked here\n";
    }

    void checkedBeforeSaving_data();
    void checkedBeforeSaving();
    void disconnectingIsOfferedWhileAConsoleIsSet();
    void theSiteMonitorHandsOverToTheConsole();

private:
    QTemporaryDir dir;
};

// Qt Test calls this before the test of the same name and runs that test once for each row. Each
// refused row breaks one rule, and its last column is only a part of the message expected.
void TestCentralDialog::checkedBeforeSaving_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("passwordFile");
    QTest::addColumn<QString>("caFile");
    // Empty: saved.
    QTest::addColumn<QString>("problem");

    QTest::newRow("not mqtt") << "http://broker:1883"
                              << ""
                              << ""
                              << ""
                              << "адрес брокера должен начинаться с mqtt:// или mqtts://";
    // An empty address gets the same message as a wrong scheme, not one of its own.
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << ""
                           << "адрес брокера должен начинаться с mqtt:// или mqtts://";
    QTest::newRow("a path") << "mqtt://broker/alarms"
                            << ""
                            << ""
                            << ""
                            << "в адресе брокера только узел и порт";
    QTest::newRow("password file missing") << "mqtt://broker"
                                           << "guard"
                                           << "missing"
                                           << ""
                                           << "не удаётся прочитать файл пароля MQTT";
    // The password file exists here, so the missing user is the only ground for refusal.
    QTest::newRow("password without user") << "mqtt://broker"
                                           << ""
                                           << "password"
                                           << ""
                                           << "пароль";
    QTest::newRow("CA without TLS") << "mqtt://broker"
                                    << ""
                                    << ""
                                    << "ca.pem"
                                    << "сертификат CA нужен только для mqtts://";
    QTest::newRow("anonymous") << "mqtt://127.0.0.1:1883"
                               << ""
                               << ""
                               << ""
                               << "";
    // An IPv6 address keeps its brackets, so the port's colon can be told from those of the
    // address.
    QTest::newRow("TLS with a login") << "mqtts://[::1]:8883"
                                      << "guard"
                                      << "password"
                                      << "ca.pem"
                                      << "";
}

void TestCentralDialog::checkedBeforeSaving() {
    QFETCH(QString, url);
    QFETCH(QString, user);
    QFETCH(QString, passwordFile);
    QFETCH(QString, caFile);
    QFETCH(QString, problem);
    // An empty name stays empty: filePath would turn it into the folder's path, and "no file"
    // would become a file setting.
    const auto inDir = [this](const QString& name) {
        return name.isEmpty() ? name : dir.filePath(name);
    };
    // Built from the row itself, not read back from the dialog, so a field the dialog dropped or
    // changed shows up in the comparison.
    CentralSettings wanted;
    wanted.url = url.toStdString();
    wanted.user = user.toStdString();
    wanted.passwordFile = inDir(passwordFile).toStdString();
    wanted.caFile = inDir(caFile).toStdString();
    const bool refused = !problem.isEmpty();

    CentralDialog dialog;
    // A widget counts as visible only once its window is shown; without this the checks on the
    // open dialog and on its problem label would fail.
    dialog.show();
    dialog.findChild<QLineEdit*>("leUrl")->setText(url);
    dialog.findChild<QLineEdit*>("leUser")->setText(user);
    dialog.findChild<QLineEdit*>("lePasswordFile")->setText(inDir(passwordFile));
    dialog.findChild<QLineEdit*>("leCaFile")->setText(inDir(caFile));
    dialog.accept();

    auto* shown = dialog.findChild<QLabel*>("lbProblem");
    if (refused) {
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.outcome(), CentralDialog::Kept);
        QVERIFY(shown->isVisible());
        QVERIFY2(shown->text().contains(problem), qPrintable(shown->text()));
        // Refused rows end here and never write to the settings store.
        return;
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.outcome(), CentralDialog::Saved);
    QVERIFY(!shown->isVisible());
    QVERIFY(dialog.settings() == wanted);

    // Kept as given, the password file's name and never the password.
    QSettings settings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
    dialog.settings().save(settings);
    // The round trip: url, user and both file paths come back equal to what the row gave.
    QVERIFY(CentralSettings::load(settings) == wanted);
    // QSettings may hold changes in memory; sync writes them out, so the file read next has what
    // was just saved.
    settings.sync();
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // This tells most in the row "TLS with a login", where a password file was given and its
    // content could have been copied.
    QVERIFY(!file.readAll().contains("secret"));
}

void TestCentralDialog::disconnectingIsOfferedWhileAConsoleIsSet() {
    CentralDialog none;
    none.setSettings(CentralSettings{});
    // Shown before the check, as a button in a dialog not yet shown is invisible whatever the
    // settings are.
    none.show();
    QVERIFY(!none.findChild<QPushButton*>("btnDisconnect")->isVisible());

    CentralSettings set;
    set.url = "mqtt://127.0.0.1:1883";
    CentralDialog dialog;
    dialog.setSettings(set);
    dialog.show();
    auto* disconnect = dialog.findChild<QPushButton*>("btnDisconnect");
    QVERIFY(disconnect->isVisible());
    // Even with what is typed now not valid: ending the console needs no broker.
    dialog.findChild<QLineEdit*>("leUrl")->setText(QStringLiteral("nonsense"));
    QTest::mouseClick(disconnect, Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.outcome(), CentralDialog::Disconnected);
}

// "Программа → Центральный пульт…" in a site monitor: cancelled, nothing changes; saved, the
// broker is kept, the site monitor closes and asks for the console in its place.
void TestCentralDialog::theSiteMonitorHandsOverToTheConsole() {
    QSettings settings(QStringLiteral("Brennor"), QStringLiteral("Kestrava"));
    // Clears the broker that the accepted rows above left in the same store; otherwise the check
    // for an empty url after cancelling would fail.
    CentralSettings().save(settings);
    MainWindow window(nullptr, onlyPort("/nonexistent/port"));
    window.show();
    // Set up before the first trigger, so the count covers both passes: 0 after the cancel, 1
    // after the save.
    QSignalSpy switched(&window, &MainWindow::switchToCentralConsole);
    auto* action = window.findChild<QAction*>("centralConsole");
    QVERIFY(action != nullptr);

    // The handler has to be in place before trigger(), since the results are checked straight
    // after it with no further wait.
    whenModal<CentralDialog>([](CentralDialog* dialog) {
        // A valid address is typed before cancelling, so it is the cancel and not a failed check
        // that keeps it from being saved.
        dialog->findChild<QLineEdit*>("leUrl")->setText(QStringLiteral("mqtt://127.0.0.1:1883"));
        dialog->reject();
    });
    action->trigger();
    QCOMPARE(switched.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(CentralSettings::load(settings).url, std::string());

    whenModal<CentralDialog>([](CentralDialog* dialog) {
        dialog->findChild<QLineEdit*>("leUrl")->setText(QStringLiteral("mqtt://127.0.0.1:1883"));
        dialog->findChild<QLineEdit*>("leUser")->setText(QStringLiteral("guard"));
        dialog->accept();
    });
    action->trigger();
    QCOMPARE(switched.count(), 1);
    QVERIFY(!window.isVisible());
    // Read through the test's own QSettings object: those of one organisation and application name
    // share their values within a process, so the window's save is seen here.
    const CentralSettings kept = CentralSettings::load(settings);
    QCOMPARE(kept.url, std::string("mqtt://127.0.0.1:1883"));
    QCOMPARE(kept.user, std::string("guard"));
}

QTEST_MAIN(TestCentralDialog)
#include "tst_CentralDialog.moc"
