// Saves PNG pictures of the state grid in both layouts and sizes, with every cell look shown
// somewhere, and of every dialog, so the look can be reviewed without a display.
//
//     kestrava_snapshots [output folder]      (default: ./snapshots)

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QHeaderView>
#include <QMetaObject>
#include <QPixmap>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <optional>
#include <string>

#include "AboutProgram.h"
#include "CentralDialog.h"
#include "HistoryDialog.h"
#include "HistoryJournal.h"
#include "LegendDialog.h"
#include "NewCommandDialog.h"
#include "OldCommandDialog.h"
#include "OptionsDialog.h"
#include "QAboutDialog.h"
#include "QAboutForm.h"
#include "SystemStateView.h"
#include "command_line/CommandLine.h"

namespace {

// Prints the path of a written picture to standard output and a failure to standard error, and
// leaves going on to the caller. The widget stays shown.
bool save(QWidget& widget, const QDir& dir, const QString& name) {
    widget.show();
    const QString path = dir.filePath(name + ".png");
    if (!widget.grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Every look of every row, device by device from address 0: ten loop codes, the line codes,
// both values of each flag, the normal column, the wrong-protocol column, and grey elsewhere.
void fill(SystemStateView& view, int addresses) {
    // Loop 1 runs through the codes 1 to 10 while loop 2 runs from 10 down to 1. Address 3, for
    // example, gets loop codes 4 and 7, line codes 3 and 0, and only the outputs failure. Address
    // 0 has all four flags set, address 1 none.
    for (int a = 0; a < 10; ++a) {
        view.showNormState(a);
        view.showLoop1State(a, a + 1);
        view.showLoop2State(a, 10 - a);
        view.showLine3State(a, a % 4);
        view.showLine4State(a, 3 - a % 4);
        view.showTamperState(a, a % 2 == 0);
        view.showOutsFailure(a, a % 3 == 0);
        view.showBadPower(a, a % 4 == 0);
        view.showCrcError(a, a % 5 == 0);
    }
    view.showWrongProtocol(12);
    view.showNormState(33);
    // Counted from the end because the grids differ in size: these are addresses 63 and 62 in the
    // standard grid, 127 and 126 in the extended one.
    view.showWrongProtocol(addresses - 1);
    view.showNormState(addresses - 2);
    view.showLoop1State(addresses - 2, 6);
}

bool saveGrid(const QDir& dir, bool extended, bool small) {
    SystemStateView view;
    // A fixed point size keeps the pictures from varying with the platform's default font size.
    QFont font = view.font();
    font.setPointSize(9);
    view.setFont(font);
    // The layout and the cell size are set before the cells are filled and the view is resized:
    // fill() uses addresses up to 127 in the extended grid, and the header's length is read for
    // the width.
    if (extended) {
        view.setNewProtocolView();
    }
    if (!small) {
        view.setBigView();
    }
    const int addresses = extended ? 128 : 64;
    fill(view, addresses);
    // All columns plus the frame on both sides, so that no column is cut off.
    view.resize(view.horizontalHeader()->length() + 2 * view.frameWidth(), view.maximumHeight());
    // The crosshair as the mouse would leave it over loop 2 of address 40.
    QMetaObject::invokeMethod(&view, "highlightRowColumn", Q_ARG(int, 11), Q_ARG(int, 9));
    // The two words give each of the four grids its own file, for example
    // grid-standard-compact.png.
    const QString name =
        QString("grid-%1-%2").arg(extended ? "extended" : "standard", small ? "compact" : "normal");
    return save(view, dir, name);
}

bool saveAbout(const QDir& dir) {
    QAboutDialog about;
    fillAboutDialog(about);
    bool ok = false;
    // exec() blocks, so the picture is taken by a timer that fires once the dialog's event loop
    // runs. The accept() after it lets exec() return, and only then is the result read.
    QTimer::singleShot(0, about.form(), [&] {
        ok = save(*about.form(), dir, "about");
        about.form()->accept();
    });
    about.exec();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // QApplication chooses its platform plugin when it is constructed, so the default has to be
    // set before that. A value already set by the user wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    std::string folder = "snapshots";
    command_line::CommandLine line("kestrava_snapshots",
                                   "Saves PNG pictures of the state grid and of every dialog.", 2);
    line.app().add_option("folder", folder, "where the pictures go (snapshots)")->type_name("");
    line.app().footer("Exit status: 1 when a picture cannot be written, 2 for bad arguments.");
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    const QDir dir(QString::fromLocal8Bit(folder.c_str()));
    // mkpath() also creates missing parent folders and succeeds when the folder is already there,
    // so a second run replaces the pictures.
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }

    bool ok = true;
    for (bool extended : {false, true}) {
        for (bool small : {true, false}) {
            // The call comes before && ok, so a failed picture does not keep the following ones
            // from being made.
            ok = saveGrid(dir, extended, small) && ok;
        }
    }

    LegendDialog legend;
    // One dialog serves for both pictures, so the compact one has to be taken before setBigView().
    ok = save(legend, dir, "legend-compact") && ok;
    legend.setBigView();
    ok = save(legend, dir, "legend-normal") && ok;

    OptionsDialog plain(nullptr, false);
    // Fast query is on in this picture and off in the next, so both states can be seen.
    plain.setFastQuery(true);
    plain.setAutoResetAll(true);
    ok = save(plain, dir, "options") && ok;
    OptionsDialog extra(nullptr, true);
    extra.setFastQuery(false);
    extra.setSmallView(true);
    extra.setPrintAnswers(true);
    extra.setQueryRepeat(true);
    ok = save(extra, dir, "options-extra") && ok;

    NewCommandDialog newCommand(nullptr);
    ok = save(newCommand, dir, "command-extended") && ok;
    OldCommandDialog oldCommand(nullptr);
    ok = save(oldCommand, dir, "command-standard") && ok;

    ok = saveAbout(dir) && ok;

    CentralDialog central;
    // Sample values to fill the fields; the dialog is only pictured and not accepted.
    CentralSettings broker;
    broker.url = "mqtts://alarms.example:8883";
    broker.user = "console";
    broker.passwordFile = "/etc/kestrava/console-password";
    central.setSettings(broker);
    ok = save(central, dir, "central-console") && ok;

    // The history over a made-up journal, with a loop in fire among the newest events.
    QTemporaryDir journalDir;
    const QString journalPath = journalDir.filePath(QStringLiteral("journal.sqlite"));
    HistoryJournal::write(journalPath.toStdString(), 2001);
    // The journal has to be written before the dialog opens on it. The temporary folder is
    // declared earlier than the dialog, so it is removed after the dialog is gone.
    HistoryDialog history(journalPath, QStringLiteral("/dev/ttyUSB0"));
    ok = save(history, dir, "history") && ok;
    return ok ? 0 : 1;
}
