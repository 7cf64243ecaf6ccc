/*
 * Drives both command dialogs through the object names of their widgets and compares the frames
 * they build with frames made directly by the protocol classes. In the frame tests a _data slot
 * sets up a Command by its setters and stores its words, then the matching test ticks the boxes
 * and compares makeCommand() with them. The send tests put a real engine over a recording port and
 * wait for two results: log lines, gathered on the GUI thread, and written bytes, gathered under a
 * mutex. The template helpers serve both dialogs because these share the names address, toAll,
 * send and close.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>
#include <memory>
#include <mutex>
#include <vector>

#include "EventListener.h"
#include "NewCommandDialog.h"
#include "OldCommandDialog.h"
#include "kestrava/Kestrava.h"
#include "rs485/FakeSerialPort.h"

using Words = std::vector<uint16_t>;
Q_DECLARE_METATYPE(Words)

namespace {

// The check inside returns from this helper only: an unknown box name fails the test, but the
// caller still runs on with the later boxes unticked.
template <typename Dialog>
void setControls(Dialog& dialog, int address, const QStringList& checked) {
    // The word template is needed because the type of dialog depends on the template parameter.
    dialog.template findChild<QSpinBox*>("address")->setValue(address);
    for (const QString& name : checked) {
        auto* box = dialog.template findChild<QCheckBox*>(name);
        QVERIFY2(box != nullptr, qPrintable(name));
        box->setChecked(true);
    }
}

// The names come in the order in which the dialog holds its children, not in the order of ticking,
// so expected lists must follow the dialog.
template <typename Dialog>
QStringList checkedBoxes(Dialog& dialog) {
    QStringList names;
    for (QCheckBox* box : dialog.template findChildren<QCheckBox*>()) {
        if (box->isChecked()) {
            names << box->objectName();
        }
    }
    return names;
}

// Leaves the dialog in three ways. close() and Escape hide it and keep the entries; the close
// button hides it and resets them.
template <typename Dialog>
void closeButtonClearsTitleBarKeeps() {
    Dialog dialog(nullptr);
    QVERIFY(!dialog.isModal());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* address = dialog.template findChild<QSpinBox*>("address");
    auto* toAll = dialog.template findChild<QCheckBox*>("toAll");

    // Ticked as reset, toAll but read back below as toAll, reset, which is the dialog's own order.
    setControls(dialog, 9, {"reset", "toAll"});
    QVERIFY(!address->isEnabled());
    dialog.close();  // the title bar's button
    QVERIFY(dialog.isHidden());
    dialog.show();
    QCOMPARE(address->value(), 9);
    QCOMPARE(checkedBoxes(dialog), QStringList({"toAll", "reset"}));
    // The field must come back still disabled, as toAll is still ticked.
    QVERIFY(!address->isEnabled());

    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isHidden());
    dialog.show();
    QCOMPARE(address->value(), 9);

    QTest::mouseClick(dialog.template findChild<QPushButton*>("close"), Qt::LeftButton);
    QVERIFY(dialog.isHidden());
    QCOMPARE(address->value(), 0);
    QCOMPARE(checkedBoxes(dialog), QStringList());
    // Clearing toAll has to enable the address again, or the reset dialog would open with a locked
    // field.
    QVERIFY(address->isEnabled());
    QVERIFY(!toAll->isChecked());
}

// The facade with the whole engine below it, on a recording port whose device confirms every
// command. The log lines reach the GUI thread through the bridge as in the program.
class Engine : public QObject {
public:
    Engine() {
        auto port = std::make_unique<rs485::testing::FakeSerialPort>();
        // The callback captures this, so the port that holds it must not outlive the Engine.
        port->device = [this](rs485::testing::FakeSerialPort& p,
                              const rs485::testing::FakeSerialPort::Event& e) {
            // The port's callback and bytes() may run on different threads; both take this lock
            // before touching the bytes.
            std::lock_guard<std::mutex> lock(mutex);
            written.insert(written.end(), e.bytes.begin(), e.bytes.end());
            // A marked event is recorded but not answered; the confirmation 0x50 follows unmarked
            // ones only.
            if (!e.mark) {
                p.queue({0x50});
            }
        };
        monitor = std::make_unique<kestrava::Kestrava>(std::move(port));
        // Listener and log slot are both in place before connect(), so no line from the start is
        // lost.
        monitor->setListener(&listener);
        // The emitting thread waits until the slot has run on the GUI thread, so log needs no
        // lock. The GUI thread must keep its event loop running, and must not emit this signal
        // itself, or it would wait for itself.
        connect(
            &listener, &EventListener::newLogMessage, this,
            [this](const QString& line) { log << line; }, Qt::BlockingQueuedConnection);
        monitor->connect("fake");
    }
    // Members die in reverse order of declaration, so without the explicit reset log, mutex and
    // written would be destroyed before monitor, while the port's callback could still use them.
    ~Engine() override {
        // Lets the command threads go before the port and the listener go away.
        monitor.reset();
    }

    // Returns a copy taken under the lock, so the caller can compare it while the port goes on
    // recording.
    std::vector<uint8_t> bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }

    EventListener listener;
    std::unique_ptr<kestrava::Kestrava> monitor;
    QStringList log;

private:
    std::mutex mutex;
    std::vector<uint8_t> written;
};

// Frame words are wider than a byte, while the port records bytes: 0x1C5 becomes 0xC5 here.
std::vector<uint8_t> lowBytes(const rs485::AbstractFrame& frame) {
    std::vector<uint8_t> out;
    for (uint16_t w : frame.words) {
        out.push_back(static_cast<uint8_t>(w & 0xFF));
    }
    return out;
}

}  // namespace

class TestCommandDialogs : public QObject {
    Q_OBJECT

private slots:
    void newFrames_data();
    void newFrames();
    void oldFrames_data();
    void oldFrames();
    void closeButtons();
    void addressRanges();
    void toAllDisablesTheAddress();
    void tabOrder();
    void sendToOneDevice();
    void sendToAll();
};

// Expected words come from the Command setters, so the table checks which box drives which setter.
// The bit layout itself is checked only where literal words appear.
void TestCommandDialogs::newFrames_data() {
    using zorvel_protocol::newp::Command;
    QTest::addColumn<int>("address");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<Words>("expected");

    // Works on a copy: the checksum is computed after the last setter, and the caller's Command
    // stays without it.
    auto done = [](Command c) {
        c.updateCrc();
        return c.words;
    };
    QTest::newRow("nothing") << 0 << QStringList() << done(Command(0));
    // toAll does not change the built frame: it still carries address 17 from the field.
    QTest::newRow("nothing, to all, address ignored by nobody")
        << 17 << QStringList{"toAll"} << done(Command(17));
    {
        Command c(127);
        c.setReset(true);
        QTest::newRow("reset 127") << 127 << QStringList{"reset"} << done(c);
    }
    {
        Command c(100);
        c.setOutputEnable(3, true);
        Words w = done(c);
        // Address 100 is 0x64, and 0x180 + 0x64 gives 0x1E4. Output 3 appears as 0x004, the third
        // bit of word 4.
        QCOMPARE(w[0], uint16_t(0x1E4));
        QCOMPARE(w[3], uint16_t(0x064));  // the mirrored address
        QCOMPARE(w[4], uint16_t(0x004));
        QTest::newRow("output 3 on") << 100 << QStringList{"out3Enable"} << w;
    }
    {
        Command c(42);
        c.setDisableAutomatic(true);
        // Groups count from 0 and outputs from 1, so group 7 and output 8 are both the last of
        // their kind.
        c.setGroupCommand(0, true);
        c.setGroupCommand(7, true);
        c.setLoop1Disable(true);
        c.setLoop2Enable(true);
        c.setOutputDisable(8, true);
        QTest::newRow("mixed") << 42
                               << QStringList{"disableAutomatic", "group0",      "group7",
                                              "loop1Disable",     "loop2Enable", "out8Disable"}
                               << done(c);
    }
    {
        // Contradictory requests go out as they are set.
        Command c(5);
        c.setLoop1Enable(true);
        c.setLoop1Disable(true);
        c.setOutputEnable(1, true);
        c.setOutputDisable(1, true);
        QTest::newRow("on and off together")
            << 5 << QStringList{"loop1Enable", "loop1Disable", "out1Enable", "out1Disable"}
            << done(c);
    }
    {
        Command c(127);
        c.setReset(true);
        c.setDisableAutomatic(true);
        for (unsigned i = 0; i < 8; ++i) {
            c.setGroupCommand(i, true);
        }
        c.setLoop1Enable(true);
        c.setLoop1Disable(true);
        c.setLoop2Enable(true);
        c.setLoop2Disable(true);
        QStringList all = {"reset",        "disableAutomatic", "loop1Enable",
                           "loop1Disable", "loop2Enable",      "loop2Disable"};
        for (unsigned n = 1; n <= 8; ++n) {
            c.setOutputEnable(n, true);
            c.setOutputDisable(n, true);
            all << QString("out%1Enable").arg(n) << QString("out%1Disable").arg(n);
            // Shifts the output number to the group's: n runs from 1 to 8, the names from group0
            // to group7.
            all << QString("group%1").arg(n - 1);
        }
        QTest::newRow("everything") << 127 << all << done(c);
    }
    // One row for each output and group, so that two swapped boxes can't hide behind each other as
    // they would in the row with everything set. Addresses 11 to 88 stay within the range of 127.
    for (unsigned n = 1; n <= 8; ++n) {
        Command on(n * 11);
        on.setOutputEnable(n, true);
        QTest::newRow(qPrintable(QString("output %1 on").arg(n)))
            << int(n * 11) << QStringList{QString("out%1Enable").arg(n)} << done(on);
        Command group(n);
        group.setGroupCommand(n - 1, true);
        QTest::newRow(qPrintable(QString("group %1").arg(n - 1)))
            << int(n) << QStringList{QString("group%1").arg(n - 1)} << done(group);
    }
}

void TestCommandDialogs::newFrames() {
    QFETCH(int, address);
    QFETCH(QStringList, checked);
    QFETCH(Words, expected);
    // Building a frame needs no engine, so the dialog gets a null one.
    NewCommandDialog dialog(nullptr);
    setControls(dialog, address, checked);
    QCOMPARE(dialog.makeCommand().words, expected);
}

void TestCommandDialogs::oldFrames_data() {
    using zorvel_protocol::oldp::Command;
    QTest::addColumn<int>("address");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<Words>("expected");

    // The only row here whose words are written out rather than computed, so it would also catch
    // an error in Command itself. Address 5 shows in the low bits of 0x1C5.
    QTest::newRow("reset 5, known bytes")
        << 5 << QStringList{"reset"} << Words{0x1C5, 0x001, 0x093, 0x020};
    auto done = [](Command c) {
        c.updateCrc();
        return c.words;
    };
    QTest::newRow("nothing") << 0 << QStringList() << done(Command(0));
    {
        Command c(63);
        c.setFire(true);
        QTest::newRow("fire 63") << 63 << QStringList{"fire"} << done(c);
    }
    {
        Command c(20);
        c.setEnableEquipment(true);
        // The box named commandA drives setEnableEquipment, and toAll again leaves the frame at
        // address 20.
        QTest::newRow("equipment") << 20 << QStringList{"commandA", "toAll"} << done(c);
    }
    {
        Command c(1);
        c.setEnableOutputs(true);
        QTest::newRow("outputs") << 1 << QStringList{"enableOutputs"} << done(c);
    }
    {
        Command c(33);
        c.setReset(true);
        c.setFire(true);
        c.setEnableEquipment(true);
        c.setEnableOutputs(true);
        QTest::newRow("everything")
            << 33 << QStringList{"reset", "fire", "commandA", "enableOutputs"} << done(c);
        // The setters write word 1 at once, so it can be read though c never got a checksum. 0x04B
        // has four bits set, one for each of the four requests.
        QCOMPARE(c.words[1], uint16_t(0x04B));
    }
}

void TestCommandDialogs::oldFrames() {
    QFETCH(int, address);
    QFETCH(QStringList, checked);
    QFETCH(Words, expected);
    OldCommandDialog dialog(nullptr);
    setControls(dialog, address, checked);
    QCOMPARE(dialog.makeCommand().words, expected);
}

void TestCommandDialogs::closeButtons() {
    // A failed check returns from the template function only, so the second dialog is tested in
    // any case.
    closeButtonClearsTitleBarKeeps<NewCommandDialog>();
    closeButtonClearsTitleBarKeeps<OldCommandDialog>();
}

// The spin box clamps: 128 becomes 127 in the extended dialog, 64 becomes 63 and -1 becomes 0 in
// the standard one.
void TestCommandDialogs::addressRanges() {
    NewCommandDialog extended(nullptr);
    auto* a = extended.findChild<QSpinBox*>("address");
    a->setValue(127);
    QCOMPARE(a->value(), 127);
    a->setValue(128);
    QCOMPARE(a->value(), 127);
    QCOMPARE(extended.makeCommand().address(), 127u);

    OldCommandDialog standard(nullptr);
    auto* b = standard.findChild<QSpinBox*>("address");
    b->setValue(63);
    b->setValue(64);
    QCOMPARE(b->value(), 63);
    b->setValue(-1);
    QCOMPARE(b->value(), 0);
}

void TestCommandDialogs::toAllDisablesTheAddress() {
    OldCommandDialog dialog(nullptr);
    auto* address = dialog.findChild<QSpinBox*>("address");
    auto* toAll = dialog.findChild<QCheckBox*>("toAll");
    toAll->setChecked(true);
    QVERIFY(!address->isEnabled());
    toAll->setChecked(false);
    QVERIFY(address->isEnabled());
}

// Walks the focus chain from the address field and compares each stop with the expected name.
void TestCommandDialogs::tabOrder() {
    NewCommandDialog dialog(nullptr);
    QStringList expected = {"address", "toAll", "reset", "disableAutomatic"};
    for (int i = 0; i < 8; ++i) {
        expected << QString("group%1").arg(i);
    }
    expected << "loop1Enable"
             << "loop1Disable"
             << "loop2Enable"
             << "loop2Disable";
    for (int n = 1; n <= 8; ++n) {
        expected << QString("out%1Enable").arg(n) << QString("out%1Disable").arg(n);
    }
    expected << "send"
             << "close";
    QWidget* w = dialog.findChild<QWidget*>("address");
    // Starts at 1 because w already stands on expected[0].
    for (int i = 1; i < expected.size(); ++i) {
        w = w->nextInFocusChain();
        // The chain also holds widgets that Tab doesn't stop at, such as labels, and Qt's inner
        // ones, such as the line edit inside a spin box, whose names begin with qt_.
        while (w->focusPolicy() == Qt::NoFocus || w->objectName().startsWith("qt_")) {
            w = w->nextInFocusChain();
        }
        QCOMPARE(w->objectName(), expected[i]);
    }
}

void TestCommandDialogs::sendToOneDevice() {
    Engine engine;
    NewCommandDialog dialog(engine.monitor.get());
    setControls(dialog, 100, {"out3Enable", "reset"});
    QTest::mouseClick(dialog.findChild<QPushButton*>("send"), Qt::LeftButton);
    // A confirmed reset of an absent device also finds it.
    QTRY_COMPARE_WITH_TIMEOUT(engine.log.size(), 2, 20000);
    // Only the end of the line is compared, as the part up to the bracket is not fixed.
    QVERIFY2(engine.log[0].endsWith("] адрес 100: Отправка команды - OK"),
             qPrintable(engine.log[0]));
    QVERIFY2(engine.log[1].endsWith("] адрес 100: Обнаружен прибор"), qPrintable(engine.log[1]));

    zorvel_protocol::newp::Command expected(100);
    expected.setReset(true);
    expected.setOutputEnable(3, true);
    expected.updateCrc();
    // Compares everything written since the port was opened, so one extra frame, or a second
    // sending, would fail it.
    QVERIFY(engine.bytes() == lowBytes(expected));
    // The dialog keeps its controls for the next sending.
    QCOMPARE(checkedBoxes(dialog), QStringList({"reset", "out3Enable"}));
}

void TestCommandDialogs::sendToAll() {
    Engine engine;
    OldCommandDialog dialog(engine.monitor.get());
    // Address 9 must have no effect here: toAll makes the sending start at 0.
    setControls(dialog, 9, {"toAll", "enableOutputs"});
    QTest::mouseClick(dialog.findChild<QPushButton*>("send"), Qt::LeftButton);
    // Polling is stopped, so every address of the standard variant gets the command.
    QTRY_COMPARE_WITH_TIMEOUT(engine.log.size(), 64, 20000);
    // The frames are joined in ascending order of address, so this checks the order of sending as
    // well as the content.
    std::vector<uint8_t> expected;
    for (unsigned a = 0; a < 64; ++a) {
        QVERIFY(engine.log[a].endsWith(QString("] адрес %1: Отправка команды - OK").arg(a)));
        zorvel_protocol::oldp::Command c(a);
        c.setEnableOutputs(true);
        c.updateCrc();
        const std::vector<uint8_t> frame = lowBytes(c);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    QVERIFY(engine.bytes() == expected);
}

// Widgets need the full application object that this macro creates.
QTEST_MAIN(TestCommandDialogs)
#include "tst_CommandDialogs.moc"
