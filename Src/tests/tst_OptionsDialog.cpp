/*
 * Drives the options dialog from outside, as the main window and an operator would: values go in
 * through setters, come back through getters, and each has a query that says whether the operator
 * changed it. The tests load a known state first, then either leave it alone or act on widgets
 * found by object name or caption, and compare the answers with what was loaded. Further tests
 * take the broker and alert settings through the dialog into an INI file and back, and check that
 * accepting the dialog is refused while those settings cannot work. Each test builds its own
 * dialog, so no state passes from one to another.
 */
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QtTest>

#include <sys/stat.h>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <QFile>

#include "OptionsDialog.h"
#include "ReportSettings.h"

namespace {

// The order of these fields is part of the tests: the brace lists give values by position, and
// untouchedMeansUnchanged maps bit 0 to the first field and bit 9 to the last. A field inserted in
// the middle would shift them silently, since all are bool.
struct Values {
    bool fastQuery;
    bool autoResetAll;
    bool printAnswers;
    bool printCommands;
    bool smallView;
    bool queryRepeat;
    bool muteSound;
    bool connectAtStart;
    bool startInTray;
    bool reconnect;
};

// Sets the state that the dialog later compares against: right after this call no value may count
// as changed, whichever way it was set.
void load(OptionsDialog& d, const Values& v) {
    d.setFastQuery(v.fastQuery);
    d.setAutoResetAll(v.autoResetAll);
    d.setPrintAnswers(v.printAnswers);
    d.setPrintCommands(v.printCommands);
    d.setSmallView(v.smallView);
    d.setQueryRepeat(v.queryRepeat);
    d.setMuteSound(v.muteSound);
    d.setConnectAtStart(v.connectAtStart);
    d.setStartInTray(v.startInTray);
    d.setReconnect(v.reconnect);
}

// The extra check boxes carry no object names; they are told apart by their texts.
QCheckBox* extraBox(OptionsDialog& d, const QString& text) {
    // The search goes through all nested children and needs the exact caption. A null result is an
    // answer too: withoutExtraSettings relies on it to show that a box was not built.
    for (QCheckBox* box : d.findChildren<QCheckBox*>()) {
        if (box->text() == text) {
            return box;
        }
    }
    return nullptr;
}

// At the indicator: the middle of a stretched button may lie past its text, where clicks miss.
void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(6, button->height() / 2));
}

// These must match the dialog's captions character for character, as extraBox has nothing else to
// find the boxes by.
const QString printAnswersText = "Выводить длинные ответы в виде байтов";
const QString printCommandsText = "Выводить команды в виде байтов";
const QString queryRepeatText = "Игнорировать однократное пропадание связи";

}  // namespace

class TestOptionsDialog : public QObject {
    Q_OBJECT

private slots:
    void untouchedMeansUnchanged_data();
    void untouchedMeansUnchanged();
    void clicksAreReportedAsChanges();
    void withoutExtraSettings();
    void reportSettingsGoThroughTheDialogAndTheSettingsFile();
    void aBrokerSettingThatCannotWorkIsRefusedBeforeItIsSaved();
    void extraGroupSitsBeforeTheButtons();
    void checkingTheSoundAsksTheWindowAndChangesNothing();
};

// QtTest pairs this with untouchedMeansUnchanged by the _data suffix and runs that test once per
// row, here six bit patterns with and without the extra group.
void TestOptionsDialog::untouchedMeansUnchanged_data() {
    QTest::addColumn<bool>("extra");
    QTest::addColumn<int>("bits");
    for (bool extra : {false, true}) {
        // None set, all ten set, then two alternating patterns that differ in every bit, so that a
        // setter wired to its neighbour's value shows up. 0x40 sets only muteSound (bit 6) and
        // 0x200 only reconnect (bit 9).
        for (int bits : {0, 0x3ff, 0x155, 0x2aa, 0x40, 0x200}) {
            QTest::newRow(qPrintable(QString("%1 %2").arg(extra ? "extra" : "plain").arg(bits)))
                << extra << bits;
        }
    }
}

void TestOptionsDialog::untouchedMeansUnchanged() {
    QFETCH(bool, extra);
    QFETCH(int, bits);
    OptionsDialog d(nullptr, extra);
    // For example 0x155 sets bits 0, 2, 4, 6 and 8: fastQuery, printAnswers, smallView, muteSound
    // and startInTray are true, the other five false.
    const Values v{bool(bits & 1),   bool(bits & 2),  bool(bits & 4),  bool(bits & 8),
                   bool(bits & 16),  bool(bits & 32), bool(bits & 64), bool(bits & 128),
                   bool(bits & 256), bool(bits & 512)};
    load(d, v);
    // The getters must return the loaded values even in the plain rows, where the extra settings
    // have no check box to hold them.
    QCOMPARE(d.fastQuery(), v.fastQuery);
    QCOMPARE(d.autoResetAll(), v.autoResetAll);
    QCOMPARE(d.printAnswers(), v.printAnswers);
    QCOMPARE(d.printCommands(), v.printCommands);
    QCOMPARE(d.smallView(), v.smallView);
    QCOMPARE(d.queryRepeat(), v.queryRepeat);
    QCOMPARE(d.muteSound(), v.muteSound);
    QCOMPARE(d.connectAtStart(), v.connectAtStart);
    QCOMPARE(d.startInTray(), v.startInTray);
    QCOMPARE(d.reconnect(), v.reconnect);
    QVERIFY(!d.isFastQueryChanged());
    QVERIFY(!d.isAutoResetAllChanged());
    QVERIFY(!d.isPrintAnswersChanged());
    QVERIFY(!d.isPrintCommandsChanged());
    QVERIFY(!d.isSmallViewChanged());
    QVERIFY(!d.isQueryRepeatChanged());
    QVERIFY(!d.isMuteSoundChanged());
    QVERIFY(!d.isConnectAtStartChanged());
    QVERIFY(!d.isStartInTrayChanged());
    QVERIFY(!d.isReconnectChanged());
}

void TestOptionsDialog::clicksAreReportedAsChanges() {
    OptionsDialog d(nullptr, true);
    // In field order: fast query, auto reset, query repeat, connect at start and reconnect begin
    // as true, the rest as false. The clicks below flip from these values.
    load(d, {true, true, false, false, false, true, false, true, false, true});
    d.show();
    // The clicks use real widget coordinates, so the window has to be on screen and laid out
    // before the first one.
    QVERIFY(QTest::qWaitForWindowExposed(&d));

    click(d.findChild<QRadioButton*>("rbSlowQuery"));
    QVERIFY(!d.fastQuery());
    QVERIFY(d.isFastQueryChanged());
    // After each group of clicks a setting not yet touched is checked as well, to show that
    // changes are reported one by one and not for the dialog as a whole.
    QVERIFY(!d.isAutoResetAllChanged());

    click(extraBox(d, printCommandsText));
    click(extraBox(d, queryRepeatText));
    click(d.findChild<QCheckBox*>("cbSmallView"));
    QVERIFY(d.printCommands() && d.isPrintCommandsChanged());
    QVERIFY(!d.queryRepeat() && d.isQueryRepeatChanged());
    QVERIFY(d.smallView() && d.isSmallViewChanged());
    QVERIFY(!d.isMuteSoundChanged());
    click(d.findChild<QCheckBox*>("cbMuteSound"));
    QVERIFY(d.muteSound() && d.isMuteSoundChanged());
    QVERIFY(!d.isPrintAnswersChanged());

    QVERIFY(!d.isConnectAtStartChanged() && !d.isStartInTrayChanged() && !d.isReconnectChanged());
    click(d.findChild<QCheckBox*>("cbConnectAtStart"));
    click(d.findChild<QCheckBox*>("cbStartInTray"));
    QVERIFY(!d.connectAtStart() && d.isConnectAtStartChanged());
    QVERIFY(d.startInTray() && d.isStartInTrayChanged());
    QVERIFY(!d.isReconnectChanged());
    click(d.findChild<QCheckBox*>("cbReconnect"));
    QVERIFY(!d.reconnect() && d.isReconnectChanged());

    // Clicking back undoes the change.
    click(d.findChild<QRadioButton*>("rbFastQuery"));
    // Changed means different from the loaded value, not clicked at some time: fastQuery went from
    // true to false and is true again.
    QVERIFY(!d.isFastQueryChanged());
}

void TestOptionsDialog::withoutExtraSettings() {
    OptionsDialog d(nullptr, false);
    QVERIFY(extraBox(d, printAnswersText) == nullptr);
    QVERIFY(extraBox(d, queryRepeatText) == nullptr);
    QCOMPARE(d.findChildren<QGroupBox*>().size(), 5);

    // Defaults before any setter: query repeat on, the print flags off.
    QVERIFY(d.queryRepeat());
    QVERIFY(!d.printAnswers());
    QVERIFY(!d.printCommands());
    QVERIFY(!d.isQueryRepeatChanged());

    // setFastQuery(false) selects the other radio button.
    d.setFastQuery(false);
    // The getter alone would not show this: the visible button has to follow the setter, and the
    // setter must not count as the operator's change.
    QVERIFY(d.findChild<QRadioButton*>("rbSlowQuery")->isChecked());
    QVERIFY(!d.isFastQueryChanged());

    // What the operator cannot see cannot have changed, whatever it was loaded with.
    d.setQueryRepeat(false);
    // Both values are the opposite of the defaults checked above, so a comparison with the
    // defaults instead of the loaded values would report a change here.
    d.setPrintAnswers(true);
    QVERIFY(!d.isQueryRepeatChanged());
    QVERIFY(!d.isPrintAnswersChanged());
}

// The broker and the alert program as loaded, as the operator changed them, and as kept: the
// password file's name only, never a password.
void TestOptionsDialog::reportSettingsGoThroughTheDialogAndTheSettingsFile() {
    ReportSettings loaded;
    loaded.mqtt.url = "mqtts://broker.example:8883";
    loaded.mqtt.site = "north";
    loaded.mqtt.user = "guard";
    loaded.mqtt.passwordFile = "/etc/kestrava/mqtt-password";
    loaded.mqtt.caFile = "/etc/kestrava/ca.pem";
    loaded.mqtt.commands = true;
    loaded.alertProgram = "/usr/local/bin/siren";
    loaded.alertTimeoutSeconds = 30;
    OptionsDialog d(nullptr, false);
    d.setReports(loaded);
    QVERIFY(d.reports() == loaded);
    QVERIFY(!d.isReportsChanged());
    // Reads the field itself, to show that the loaded values reach the widgets and are not merely
    // stored and handed back.
    QCOMPARE(d.findChild<QLineEdit*>("leMqttSite")->text(), QString("north"));

    // The blanks around the address are deliberate: reports() has to return it trimmed, as the
    // comparison below expects.
    d.findChild<QLineEdit*>("leMqttUrl")->setText("  mqtt://127.0.0.1:1883 ");
    d.findChild<QSpinBox*>("sbAlertTimeout")->setValue(12);
    QVERIFY(d.isReportsChanged());
    const ReportSettings changed = d.reports();
    QCOMPARE(changed.mqtt.url, std::string("mqtt://127.0.0.1:1883"));
    QCOMPARE(changed.alertTimeoutSeconds, 12);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("settings.ini");
    {
        // The inner scope matters: QSettings writes its pending changes when it is destroyed, so
        // the file is complete before it is opened again for reading.
        QSettings settings(file, QSettings::IniFormat);
        changed.save(settings);
    }
    const QSettings settings(file, QSettings::IniFormat);
    QVERIFY(ReportSettings::load(settings) == changed);
    // A file that does not exist gives no keys, which leaves the defaults: remote commands must
    // stay off unless a setting turns them on.
    QVERIFY(!ReportSettings::load(QSettings(dir.filePath("none.ini"), QSettings::IniFormat))
                 .mqtt.commands);
}

void TestOptionsDialog::extraGroupSitsBeforeTheButtons() {
    OptionsDialog d(nullptr, true);
    auto* layout = d.findChild<QVBoxLayout*>("verticalLayoutMain");
    // Five group boxes, the extra group and the button box make seven. The positions below are
    // fixed, so a group added to the dialog means new indexes here.
    QCOMPARE(layout->count(), 7);
    QCOMPARE(layout->itemAt(1)->widget(), d.findChild<QGroupBox*>("groupBox_3"));
    QCOMPARE(layout->itemAt(2)->widget(), d.findChild<QGroupBox*>("groupBoxAlarms"));
    QCOMPARE(layout->itemAt(3)->widget(), d.findChild<QGroupBox*>("groupBoxUnattended"));
    // The extra group is found by position and then recognised by its title. The cast gives null
    // for a widget of another type, hence the check before the title is read.
    auto* extra = qobject_cast<QGroupBox*>(layout->itemAt(4)->widget());
    QVERIFY(extra != nullptr);
    QCOMPARE(extra->title(), QString("Дополнительные настройки"));
    QCOMPARE(layout->itemAt(5)->widget(), d.findChild<QGroupBox*>("reportsGroup"));
    QCOMPARE(layout->itemAt(6)->widget(), d.findChild<QWidget*>("buttonBox"));
    QCOMPARE(extraBox(d, printAnswersText)->parentWidget(), extra);
    QVERIFY(!extraBox(d, printAnswersText)->isChecked());
}

void TestOptionsDialog::checkingTheSoundAsksTheWindowAndChangesNothing() {
    OptionsDialog d(nullptr, true);
    // muteSound, the seventh value, is loaded as true, so that the check after the click can show
    // that a sound check does not lift the mute.
    load(d, {true, false, false, false, false, true, true, false, false, true});
    d.show();
    auto* check = d.findChild<QPushButton*>("pbCheckSound");
    QVERIFY(check != nullptr);
    QCOMPARE(check->text(), QString("Проверить звук"));
    QCOMPARE(check->parentWidget(), d.findChild<QGroupBox*>("groupBoxAlarms"));
    // The spies must exist before the click, as they count only signals sent after they are
    // connected.
    QSignalSpy asked(&d, &OptionsDialog::soundCheckRequested);
    QSignalSpy accepted(&d, &QDialog::accepted);

    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(asked.count(), 1);
    QVERIFY(d.isVisible());
    QCOMPARE(accepted.count(), 0);
    QVERIFY(d.muteSound() && !d.isMuteSoundChanged());

    // Refused, the dialog says why; the next try starts without the old answer.
    auto* why = d.findChild<QLabel*>("lbCheckSound");
    // The test plays the window's part here: nothing but the spy listens to the request, so the
    // refusal comes only from this call. That is also why the label is still empty after the
    // second click.
    d.refuseSoundCheck();
    QCOMPARE(why->text(), QString("Сначала квитируйте тревоги"));
    QTest::mouseClick(check, Qt::LeftButton);
    QCOMPARE(asked.count(), 2);
    QVERIFY(why->text().isEmpty());
}

// The check kestrava-cli makes of its --mqtt options, made before the dialog closes: a FIFO as
// password file (which would hang the next start's read), a directory, a bad address are each
// one message in the dialog, and nothing is accepted until it is put right.
void TestOptionsDialog::aBrokerSettingThatCannotWorkIsRefusedBeforeItIsSaved() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath("password");
    // mkfifo returns 0 on success. Nobody writes to this FIFO, so an ordinary blocking open for
    // reading would never return and the test would hang instead of failing.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString password = dir.filePath("password.txt");
    {
        // The scope closes the file, so its content is on disk before a dialog looks at it.
        QFile file(password);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("s3cret\n");
    }
    struct Case {
        QString url;
        QString passwordFile;
        QString shown;  // empty: accepted
    };
    // Each refused case has one thing wrong: the first two a good address with a bad password
    // file, the third a readable file with a bad scheme. The last combines the good halves and
    // must pass.
    const Case cases[] = {
        {"mqtt://127.0.0.1", fifo, "не удаётся прочитать файл пароля MQTT: " + fifo},
        {"mqtt://127.0.0.1", dir.path(), "файл пароля MQTT — это папка, а не файл: " + dir.path()},
        {"http://127.0.0.1", password,
         "адрес брокера должен начинаться с mqtt:// или mqtts://: http://127.0.0.1"},
        {"mqtt://127.0.0.1", password, ""},
    };
    for (const Case& c : cases) {
        OptionsDialog d(nullptr, false);
        d.setReports(ReportSettings());
        d.findChild<QLineEdit*>("leMqttUrl")->setText(c.url);
        d.findChild<QLineEdit*>("leMqttUser")->setText("guard");
        d.findChild<QLineEdit*>("leMqttPasswordFile")->setText(c.passwordFile);
        d.show();
        // Called directly, as the check has to sit in accept() itself and not only behind a
        // button.
        d.accept();
        auto* problem = d.findChild<QLabel*>("lbReportsProblem");
        QVERIFY(problem != nullptr);
        if (c.shown.isEmpty()) {
            QCOMPARE(d.result(), int(QDialog::Accepted));
            // isVisibleTo asks whether the label would show if the dialog did. After acceptance
            // the dialog is hidden, so isVisible would be false even with a message set.
            QVERIFY(!problem->isVisibleTo(&d));
        } else {
            // Both halves are needed: the dialog stays open for correction, and its result has not
            // become Accepted. The address is printed on failure to tell the cases apart.
            QVERIFY2(d.isVisible() && d.result() != QDialog::Accepted, qPrintable(c.url));
            QVERIFY(problem->isVisibleTo(&d));
            QCOMPARE(problem->text(), c.shown);
        }
    }
}

// Creates the application object that widgets need before the tests run. The .moc include after it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestOptionsDialog)
#include "tst_OptionsDialog.moc"
