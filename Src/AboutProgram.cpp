/*
 * Fills the about dialog with translated texts and HTML links, then shows it. The helpers build
 * the markup: besideProgram makes a link target for a file in the program's folder, link wraps a
 * target and a caption, and two functions assemble the longer paragraphs once and keep them.
 * fillAboutDialog passes everything to the dialog, and showAboutDialog runs it.
 */
#include "AboutProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include "ProgramInfo.h"
#include "QAboutDialog.h"

namespace {

// The link target goes into HTML markup; the program's folder may hold any character.
QString besideProgram(const QString& fileName) {
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(fileName);
    // Two escapes for two layers: URL encoding turns a blank into %20 but leaves & as it is, and
    // HTML escaping then makes that &amp;.
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toHtmlEscaped();
}

QString link(const QString& target, const QString& text) {
    // Both values go into one arg call because chained calls would search the inserted target
    // again, where a %20 looks like a placeholder. Only the caption is escaped here; the target
    // must arrive ready for an attribute.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(target, text.toHtmlEscaped());
}

const QString& contactsText() {
    // Built on the first call and kept, so a translator installed later does not change it.
    static const QString text = QCoreApplication::translate("QAboutDialog", "Сайт: ") +
                                link(QStringLiteral("https://www.brennor.example/"),
                                     QStringLiteral("www.brennor.example")) +
                                QCoreApplication::translate("QAboutDialog", "; E-mail: ") +
                                link(QStringLiteral("mailto:support@brennor.example"),
                                     QStringLiteral("support@brennor.example"));
    return text;
}

const QString& thirdPartiesText() {
    static const QString qtLicensing = QStringLiteral("https://www.qt.io/licensing/");
    // qVersion() reports the Qt library loaded at run time, not the one compiled against.
    static const QString text =
        QCoreApplication::translate("QAboutDialog", "Данная программа использует Qt версии ") +
        QString::fromLatin1(qVersion()) + QStringLiteral(".<br>") +
        QCoreApplication::translate("QAboutDialog", "Copyright (C) 2019 The Qt Company Ltd.") +
        QStringLiteral("<br>") +
        QCoreApplication::translate(
            "QAboutDialog",
            "Указанное программное обеспечение, его распространение, модификация и использование "
            "подпадают под действие положений лицензии GNU Lesser General Public License Version "
            "3, полный текст которой представлен в файле ") +
        link(besideProgram(QStringLiteral("LGPL.txt")), QStringLiteral("LGPL.txt")) +
        QCoreApplication::translate(
            "QAboutDialog", ", расположенном в установочной директории, а также по адресу ") +
        link(qtLicensing, qtLicensing) + QStringLiteral(".");
    return text;
}

}  // namespace

void fillAboutDialog(QAboutDialog& dialog) {
    dialog.setProgramName(QCoreApplication::translate("ProgramInfo", ProgramInfo::title));
    dialog.setVersion(ProgramInfo::version);
    dialog.setDescription(QCoreApplication::translate(
        "QAboutDialog",
        "Программа осуществляет опрос приборов и отображает состояние системы «Зорвел»."));
    dialog.setCopyright(QCoreApplication::translate("QAboutDialog", "© 2026 Brennor"));
    dialog.setLicense(link(
        besideProgram(QStringLiteral("License.txt")),
        QCoreApplication::translate("QAboutDialog", "Посмотреть текст лицензионного соглашения")));
    dialog.setContacts(contactsText());
    dialog.setThirdParties(thirdPartiesText());
}

void showAboutDialog(QWidget* parent) {
    QAboutDialog dialog(parent);
    fillAboutDialog(dialog);
    // exec returns only after the dialog is closed, so a local object is enough.
    dialog.exec();
}
