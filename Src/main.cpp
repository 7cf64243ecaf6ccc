#include <QApplication>
#include <QStringList>
#include <QTranslator>
#include <cstdio>
#include <memory>

#include "DemoInstallation.h"
#include "Display.h"
#include "MainWindow.h"
#include "PortLists.h"
#include "QtTranslation.h"

namespace {

const char* const noDisplay =
    "kestrava: there is no display here, so the operator's window cannot open.\n"
    "  - Watch the installation without a window with the headless monitor:\n"
    "      kestrava-cli --port ttyUSB0\n"
    "    (and the simulated installation with kestrava-sim --scenario FILE --link PATH,\n"
    "     then kestrava-cli --port PATH)\n"
    "  - Or run the window on a virtual display:\n"
    "      xvfb-run -a kestrava --demo\n";

const char* const usage =
    "usage: kestrava [--demo [SCENARIO]]\n"
    "  --demo [SCENARIO]  play a simulated installation on a pseudo-terminal (the built-in\n"
    "                     scenario, or a scenario file) and offer its port in the connect dialog\n";

}  // namespace

int main(int argc, char* argv[]) {
    if (!hasDisplay()) {
        std::fputs(noDisplay, stderr);
        return 1;
    }
    QApplication app(argc, argv);

    QTranslator translator;
    loadQtTranslation(translator, QCoreApplication::applicationDirPath());
    app.installTranslator(&translator);

    // Qt has taken its own options out of the arguments already.
    const QStringList args = app.arguments().mid(1);
    const bool demoMode = !args.isEmpty() && args.front() == QLatin1String("--demo");
    if ((!demoMode && !args.isEmpty()) || args.size() > 2) {
        std::fputs(usage, args.front() == QLatin1String("--help") ? stdout : stderr);
        return args.front() == QLatin1String("--help") ? 0 : 2;
    }

    // Lives longer than the window, so that the link never goes away under a running poll.
    std::unique_ptr<DemoInstallation> demo;
    PortLists ports = PortLists::system();
    if (demoMode) {
        demo = std::make_unique<DemoInstallation>();
        QString error;
        if (!demo->start(args.value(1), &error)) {
            std::fprintf(stderr, "kestrava: the demo installation did not start: %s\n",
                         qPrintable(error));
            return 1;
        }
        std::fprintf(stderr, "kestrava: demo installation on %s\n", demo->port().c_str());
        ports = demo->ports(ports);
    }

    MainWindow window(nullptr, ports);
    window.show();
    return app.exec();
}
