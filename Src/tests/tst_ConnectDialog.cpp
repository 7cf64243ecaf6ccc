/*
 * Checks the connect dialog against port lists that the tests control, and the advice given when a
 * port can't be opened. Machine hands out callbacks that read its vectors at each look, so a test
 * changes the vectors and clicks the refresh button to play plugging and unplugging. The later
 * tests lay a simulated converter over these lists: its port stands first in both while it has one
 * and drops out when it has none. The failure texts are tested apart from the dialog, by looking
 * for fragments in the result of openFailureText().
 */
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "ConnectDialog.h"
#include "DemoInstallation.h"
#include "OpenFailureText.h"
#include "PortLists.h"
#include "zorvel_sim/Simulator.h"

using Names = std::vector<std::string>;
Q_DECLARE_METATYPE(Names)

namespace {

// Lists that the test changes between two looks, as plugging and unplugging would.
struct Machine {
    Names serial;
    Names converters;

    // The callbacks capture this, so the Machine must stay in place and outlive each PortLists,
    // and each dialog, made from it.
    PortLists lists() {
        return {[this] { return serial; }, [this] { return converters; }};
    }
};

// Gives the ports in the order shown, which the tests compare as well.
QStringList items(const ConnectDialog& dialog) {
    QStringList names;
    auto* combo = dialog.findChild<QComboBox*>("portName");
    for (int i = 0; i < combo->count(); ++i) {
        names << combo->itemText(i);
    }
    return names;
}

QString message(const ConnectDialog& dialog) {
    return dialog.findChild<QLabel*>("message")->text();
}

bool okEnabled(const ConnectDialog& dialog) {
    return dialog.findChild<QDialogButtonBox*>("buttonBox")
        ->button(QDialogButtonBox::Ok)
        ->isEnabled();
}

}  // namespace

class TestConnectDialog : public QObject {
    Q_OBJECT

private slots:
    void offersThePortsAndPreselectsTheConverter_data() {
        QTest::addColumn<Names>("serial");
        QTest::addColumn<Names>("converters");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("ok");

        // Without a converter the first port is selected, and Ok stays enabled.
        QTest::newRow("no converter") << Names{"ttyS0", "ttyS1"} << Names{} << "ttyS0"
                                      << "Преобразователь USB-RS485 не обнаружен." << true;
        // The order of the converter list decides, not that of the ports: ttyUSB1 wins though
        // ttyUSB0 is offered before it.
        QTest::newRow("two converters: the first counts")
            << Names{"ttyS0", "ttyUSB0", "ttyUSB1"} << Names{"ttyUSB1", "ttyUSB0"} << "ttyUSB1"
            << "Преобразователь USB-RS485 подключён к порту ttyUSB1." << true;
        // The message names the converter, but nothing is selected, not even ttyS0. Ok stays
        // enabled, since it depends on the list having a port and not on the selection.
        QTest::newRow("converter not among the ports")
            << Names{"ttyS0"} << Names{"ttyUSB3"} << ""
            << "Преобразователь USB-RS485 подключён к порту ttyUSB3." << true;
        // ttyusb0 stands first, so a search that ignored case would select the wrong port.
        QTest::newRow("names compare exactly")
            << Names{"ttyusb0", "ttyUSB0"} << Names{"ttyUSB0"} << "ttyUSB0"
            << "Преобразователь USB-RS485 подключён к порту "
               "ttyUSB0."
            << true;
        // The only row with an empty list, and so the only one where Ok is disabled.
        QTest::newRow("no port at all") << Names{} << Names{} << ""
                                        << "Преобразователь USB-RS485 не обнаружен." << false;
    }

    void offersThePortsAndPreselectsTheConverter() {
        QFETCH(Names, serial);
        QFETCH(Names, converters);
        Machine machine{serial, converters};
        ConnectDialog dialog(false, nullptr, machine.lists());
        QCOMPARE(items(dialog).size(), static_cast<int>(serial.size()));
        // QTEST compares the value with the column of that name in the current row.
        QTEST(dialog.portName(), "selected");
        QTEST(message(dialog), "message");
        QTEST(okEnabled(dialog), "ok");
    }

    void refreshingRebuildsTheListAndTheSelection() {
        Machine machine{{"ttyUSB0"}, {}};
        ConnectDialog dialog(false, nullptr, machine.lists());
        auto* refresh = dialog.findChild<QPushButton*>("updatePortList");
        QCOMPARE(refresh->toolTip(), QString("Обновить список портов"));

        // The dialog has already read its lists, so the change is picked up through the click on
        // refresh.
        machine.serial.clear();
        QTest::mouseClick(refresh, Qt::LeftButton);
        QVERIFY(items(dialog).isEmpty());
        QVERIFY(!okEnabled(dialog));
        QCOMPARE(dialog.portName(), QString());

        machine.serial = {"ttyS0", "ttyUSB0"};
        machine.converters = {"ttyUSB0"};
        QTest::mouseClick(refresh, Qt::LeftButton);
        // The list is replaced and not added to: exactly the two new ports, with Ok enabled again.
        QCOMPARE(items(dialog), QStringList({"ttyS0", "ttyUSB0"}));
        QVERIFY(okEnabled(dialog));
        QCOMPARE(dialog.portName(), QString("ttyUSB0"));

        // A manual choice is lost on refresh: the converter is preselected again.
        dialog.findChild<QComboBox*>("portName")->setCurrentIndex(0);
        // Index 0 was ttyS0, so the selection has to move for the next check to hold.
        QTest::mouseClick(refresh, Qt::LeftButton);
        QCOMPARE(dialog.portName(), QString("ttyUSB0"));
    }

    // The first constructor argument sets the protocol choice, and isNewProtocol() gives it back.
    void theProtocolComesFromTheCaller() {
        Machine machine{{"ttyS0"}, {}};
        ConnectDialog standard(false, nullptr, machine.lists());
        QVERIFY(!standard.isNewProtocol());
        ConnectDialog extended(true, nullptr, machine.lists());
        QVERIFY(extended.isNewProtocol());
        QCOMPARE(extended.findChild<QComboBox*>("protocol")->currentText(), QString("Расширенный"));
        QCOMPARE(extended.windowTitle(), QString("Подключение"));
        extended.show();
        // Queued before exec(), which blocks in an event loop of its own. The timer fires inside
        // that loop and rejects the dialog; without it the test would hang.
        QTimer::singleShot(0, &extended, &QDialog::reject);
        QCOMPARE(extended.exec(), static_cast<int>(QDialog::Rejected));
    }

    void theDemoPortIsOfferedAsTheConverterWhileItHasOne() {
        Machine machine{{"ttyS0", "ttyUSB0"}, {"ttyUSB0"}};
        std::string demo = "/dev/pts/7";
        // The lambda holds demo by reference, so the same lists follow later changes of the
        // string.
        const PortLists lists = machine.lists().withConverter([&demo] { return demo; });
        // The demo port goes in front of the real ones in both lists, which makes it the first
        // converter and so the one preselected.
        QCOMPARE(lists.serialPorts(), Names({"/dev/pts/7", "ttyS0", "ttyUSB0"}));
        QCOMPARE(lists.converterPorts(), Names({"/dev/pts/7", "ttyUSB0"}));
        ConnectDialog dialog(false, nullptr, lists);
        QCOMPARE(dialog.portName(), QString("/dev/pts/7"));

        // An empty name means no converter: both lists shrink to the real ports, with no empty
        // entry left behind.
        demo.clear();
        QCOMPARE(lists.serialPorts(), Names({"ttyS0", "ttyUSB0"}));
        QCOMPARE(lists.converterPorts(), Names({"ttyUSB0"}));
    }

    // The simulated converter is unplugged and replugged as a real one is: the dialog neither
    // offers nor preselects a pseudo-terminal that the kernel may have given to another program.
    void theDemoConverterLeavesWhenUnpluggedAndComesBack() {
        // The machine has no converter of its own, so whatever the dialog reports comes from the
        // demo.
        Machine machine{{"ttyS0"}, {}};
        DemoInstallation demo;
        QString error;
        QVERIFY2(demo.start(QString(), &error), qPrintable(error));
        const QString plugged = QString::fromStdString(demo.port());
        QVERIFY(!plugged.isEmpty());
        const QString none = "Преобразователь USB-RS485 не обнаружен.";
        const auto refresh = [](ConnectDialog& dialog) {
            QTest::mouseClick(dialog.findChild<QPushButton*>("updatePortList"), Qt::LeftButton);
        };

        // This dialog stays open through unplugging and replugging, to test refresh; the one named
        // opened is made while the converter is away, to test the first look.
        ConnectDialog dialog(false, nullptr, demo.ports(machine.lists()));
        QCOMPARE(dialog.portName(), plugged);
        QCOMPARE(message(dialog), "Преобразователь USB-RS485 подключён к порту " + plugged + ".");

        QVERIFY(demo.simulator().execute("unplug").ok);
        refresh(dialog);
        QCOMPARE(items(dialog), QStringList({"ttyS0"}));
        QCOMPARE(message(dialog), none);
        ConnectDialog opened(false, nullptr, demo.ports(machine.lists()));
        QCOMPARE(items(opened), QStringList({"ttyS0"}));
        QCOMPARE(message(opened), none);

        QVERIFY(demo.simulator().execute("replug").ok);
        // The name is asked for again because the new pseudo-terminal may have another one, so it
        // is not compared with the old.
        const QString replugged = QString::fromStdString(demo.port());
        QVERIFY(!replugged.isEmpty());
        refresh(dialog);
        // Two entries are ttyS0 and the new port; a third would mean that the old one was still
        // offered.
        QCOMPARE(items(dialog).size(), 2);
        QCOMPARE(dialog.portName(), replugged);
        QCOMPARE(message(dialog), "Преобразователь USB-RS485 подключён к порту " + replugged + ".");
    }

    // Each row gives fragments that the text must contain, so its wording may change around them.
    // The error column is an int, cast back to the enum in the test.
    void aFailedOpenSaysWhyAndWhatToDo_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("systemError");
        QTest::addColumn<QStringList>("parts");

        QTest::newRow("no such port") << static_cast<int>(rs485::OpenError::NoSuchPort) << ""
                                      << ENOENT << QStringList{"Такого порта нет", "подключён"};
        // A known group must appear both in the explanation and in the command to type.
        QTest::newRow("permission, group known")
            << static_cast<int>(rs485::OpenError::PermissionDenied) << "uucp" << EACCES
            << QStringList{"группе uucp", "sudo usermod -aG uucp $USER", "войдите"};
        // With no group name the advice falls back to dialout.
        QTest::newRow("permission, group unknown")
            << static_cast<int>(rs485::OpenError::PermissionDenied) << "" << EACCES
            << QStringList{"группе dialout", "sudo usermod -aG dialout $USER"};
        QTest::newRow("busy") << static_cast<int>(rs485::OpenError::Busy) << "" << EBUSY
                              << QStringList{"Порт занят", "другая программа"};
        QTest::newRow("not a serial port")
            << static_cast<int>(rs485::OpenError::NotSerialPort) << "" << ENOTTY
            << QStringList{"не последовательный порт"};
        // The text must name the flag that the driver dropped, which the test puts into each
        // failure.
        QTest::newRow("no mark/space parity")
            << static_cast<int>(rs485::OpenError::ParityNotSupported) << "" << 0
            << QStringList{"не поддерживает чётность mark/space: он сбросил CMSPAR",
                           "FTDI, CP210x (кроме CP2101), CH340 или PL2303"};
        // An error without advice of its own shows the system's number. It is built from EIO, so
        // the row does not depend on the platform's value.
        QTest::newRow("other") << static_cast<int>(rs485::OpenError::Other) << "" << EIO
                               << QStringList{QString("системная ошибка %1").arg(EIO)};
    }

    void aFailedOpenSaysWhyAndWhatToDo() {
        QFETCH(int, error);
        QFETCH(QString, group);
        QFETCH(int, systemError);
        QFETCH(QStringList, parts);
        rs485::OpenFailure failure;
        failure.error = static_cast<rs485::OpenError>(error);
        failure.group = group.toStdString();
        failure.systemError = systemError;
        // Set for every row, though only the parity row looks for it.
        failure.dropped = "CMSPAR";
        const QString text = openFailureText(failure);
        for (const QString& part : parts) {
            // A miss prints the whole text, which shows what came instead of the fragment.
            QVERIFY2(text.contains(part), qPrintable(text));
        }
    }
};

QTEST_MAIN(TestConnectDialog)
#include "tst_ConnectDialog.moc"
