/*
 * Checks the about box as the program fills it: its texts, its links to files beside the
 * executable, and which of its rows show. The texts are read straight from the labels of the form,
 * but visibility can only be seen in a running box, so visibleRows() runs it modally and closes it
 * again. One box can be run several times, which lets a test empty rows and fill them again
 * between runs.
 */
#include <QCoreApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "AboutProgram.h"
#include "QAboutDialog.h"
#include "QAboutForm.h"

namespace {

QLabel* label(QAboutDialog& d, const char* name) {
    return d.form()->findChild<QLabel*>(name);
}

// Runs the modal box and, once it is up, records which rows show before closing it.
QStringList visibleRows(QAboutDialog& d) {
    QStringList shown;
    // The zero timer fires once exec() below runs the event loop; asked earlier, isVisible() would
    // be false for each row, as it also needs the window on screen. The captured references hold
    // because this function stays in exec() until accept() is called.
    QTimer::singleShot(0, d.form(), [&d, &shown] {
        for (const char* name :
             {"lblCaption", "lblVersion", "lblDesc", "lblLicense", "lblCopyright", "lblContacts"}) {
            if (label(d, name)->isVisible()) {
                shown << name;
            }
        }
        if (d.form()->findChild<QGroupBox*>("grpThirdParties")->isVisible()) {
            shown << "grpThirdParties";
        }
        d.form()->accept();
    });
    d.exec();
    return shown;
}

// In the order in which visibleRows() asks, the group box last, since the lists are compared
// element by element.
const QStringList allRows = {"lblCaption",   "lblVersion",  "lblDesc",        "lblLicense",
                             "lblCopyright", "lblContacts", "grpThirdParties"};

}  // namespace

class TestAboutDialog : public QObject {
    Q_OBJECT

private slots:
    void programTexts();
    void emptyRowsAreHidden();
};

void TestAboutDialog::programTexts() {
    QAboutDialog d;
    fillAboutDialog(d);
    QCOMPARE(d.form()->objectName(), QString("AboutForm"));
    QCOMPARE(d.form()->windowTitle(), QString("О программе"));
    QCOMPARE(label(d, "lblCaption")->text(), QString("Монитор системы «Зорвел»"));
    QCOMPARE(label(d, "lblVersion")->text(), QString("2.0.6.1107"));
    QCOMPARE(
        label(d, "lblDesc")->text(),
        QString("Программа осуществляет опрос приборов и отображает состояние системы «Зорвел»."));

    // For a test this is the folder of the test program itself; the links must follow it rather
    // than a fixed path.
    const QString dir = QCoreApplication::applicationDirPath();
    const QString license = label(d, "lblLicense")->text();
    QVERIFY(license.contains(">Посмотреть текст лицензионного соглашения</a>"));
    QVERIFY(license.contains(QUrl::fromLocalFile(dir + "/License.txt").toString()));

    const QString notice = label(d, "lblThirdParties")->text();
    // qVersion() gives the Qt the test runs with, which may be newer than the one it was built
    // with.
    QVERIFY(
        notice.startsWith("Данная программа использует Qt версии " + QString(qVersion()) + "."));
    QVERIFY(notice.contains(
        ">LGPL.txt</a>, расположенном в установочной директории, а также по адресу "));
    QVERIFY(notice.contains(QUrl::fromLocalFile(dir + "/LGPL.txt").toString()));
    QVERIFY(notice.contains("2019"));
    QVERIFY(notice.endsWith("</a>."));
    QVERIFY(label(d, "lblContacts")->text().startsWith("Сайт: <a href="));
    QVERIFY(label(d, "lblContacts")->text().contains("; E-mail: <a href=\"mailto:"));

    QCOMPARE(visibleRows(d), allRows);
}

void TestAboutDialog::emptyRowsAreHidden() {
    QAboutDialog d;
    fillAboutDialog(d);
    d.setVersion(QString());
    d.setThirdParties("");
    QStringList expected = allRows;
    expected.removeAll("lblVersion");
    expected.removeAll("grpThirdParties");
    QCOMPARE(visibleRows(d), expected);

    // Filled again, the rows come back.
    d.setVersion("1");
    d.setThirdParties(QString("x"));
    QCOMPARE(visibleRows(d), allRows);

    // Never filled, so none of the seven rows may show.
    QAboutDialog blank;
    QCOMPARE(visibleRows(blank), QStringList());
}

QTEST_MAIN(TestAboutDialog)
#include "tst_AboutDialog.moc"
