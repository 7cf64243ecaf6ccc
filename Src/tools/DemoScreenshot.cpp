// Runs the operator's window on the demo installation, connects as an operator would, lets it
// poll for a while and saves a picture of the window.
//
//     kestrava_demo_screenshot [picture.png] [seconds]   (default: screenshot.png, 24)

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "ConnectDialog.h"
#include "DemoInstallation.h"
#include "MainWindow.h"
#include "PortLists.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString path = args.value(1, QStringLiteral("screenshot.png"));
    const int seconds = args.value(2, QStringLiteral("24")).toInt();

    // A first start, whatever the settings of the user running the tool, and none written.
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

    DemoInstallation demo;
    QString error;
    if (!demo.start(QString(), &error)) {
        std::fprintf(stderr, "the demo installation did not start: %s\n", qPrintable(error));
        return 1;
    }
    MainWindow window(nullptr, demo.ports(PortLists::system()));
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
    window.close();
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("%s\n", qPrintable(path));
    return 0;
}
