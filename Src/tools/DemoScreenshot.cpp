// Runs the operator's window on the demo installation, connects as an operator would, lets it
// poll for a while and saves a picture of the window.
//
//     kestrava_demo_screenshot [picture.png] [seconds] [--lang ru|en]
//     (default: screenshot.png, 24, the window's own Russian)

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "AlarmSound.h"
#include "ConnectDialog.h"
#include "DemoInstallation.h"
#include "Language.h"
#include "MainWindow.h"
#include "PortLists.h"
#include "command_line/CommandLine.h"

namespace {

// The picture is of the window, not of the machine's audio: where the tool runs without a sound
// device the status bar would say so, and the README's picture with it.
class QuietOutput : public AlarmSoundOutput {
public:
    bool play(alarms::AlarmClass) override { return true; }
    void stop() override {}
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    std::string picture = "screenshot.png";
    int seconds = 24;
    command_line::CommandLine line(
        "kestrava_demo_screenshot",
        "Connects the operator's window to the demo installation, lets it poll and saves a\n"
        "picture of the window.",
        2);
    line.app().add_option("picture", picture, "the PNG file (screenshot.png)")->type_name("");
    line.app().add_option("seconds", seconds, "how long it polls first (24)")->type_name("");
    std::string language;
    line.app()
        .add_option("--lang", language, "the window's language: ru or en")
        ->type_name("LANG")
        ->check(CLI::IsMember({"ru", "en"}));
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    const QString path = QString::fromLocal8Bit(picture.c_str());

    // A first start, whatever the settings of the user running the tool, and none written.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    if (!language.empty()) {
        installLanguage(app, *journal::languageNamed(language),
                        QCoreApplication::applicationDirPath());
    }

    DemoInstallation demo;
    QString error;
    if (!demo.start(QString(), &error)) {
        std::fprintf(stderr, "the demo installation did not start: %s\n", qPrintable(error));
        return 1;
    }
    MainWindow window(nullptr, demo.ports(PortLists::system()), std::make_unique<QuietOutput>());
    window.show();

    // The connect dialog runs modally inside the connect flow; it offers the demo's port.
    QTimer accept;
    QObject::connect(&accept, &QTimer::timeout, [&accept] {
        if (auto* dialog = qobject_cast<ConnectDialog*>(QApplication::activeModalWidget())) {
            accept.stop();
            dialog->accept();
        }
    });
    accept.start(50);
    QTimer::singleShot(
        0, [&window] { window.findChild<QAction*>(QStringLiteral("connect"))->trigger(); });

    QEventLoop polling;
    QTimer::singleShot(seconds * 1000, &polling, &QEventLoop::quit);
    polling.exec();

    const bool saved = window.grab().save(path, "PNG");
    // The picture's fire is not acknowledged: closing while it polls would ask the operator first.
    window.findChild<QAction*>(QStringLiteral("disconnect"))->trigger();
    window.close();
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}
