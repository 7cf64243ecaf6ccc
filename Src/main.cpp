#include <QApplication>
#include <QLocale>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "DemoInstallation.h"
#include "Display.h"
#include "Language.h"
#include "MainWindow.h"
#include "PortLists.h"
#include "command_line/CommandLine.h"

namespace {

const char* const noDisplay =
    "kestrava: there is no display here, so the operator's window cannot open.\n"
    "  - Watch the installation without a window with the headless monitor:\n"
    "      kestrava-cli --port ttyUSB0\n"
    "    (and the simulated installation with kestrava-sim --scenario FILE --link PATH,\n"
    "     then kestrava-cli --port PATH)\n"
    "  - Or run the window on a virtual display:\n"
    "      xvfb-run -a kestrava --demo\n";

const char* const description =
    "The operator's monitor of a «Зорвел» fire and security alarm installation.";

const char* const footer =
    "Qt's own options (-platform, -style, -reverse and the like) are taken as well.\n"
    "Exit status: 1 when there is no display or the demo installation does not start, 2 for\n"
    "bad arguments.";

}  // namespace

int main(int argc, char* argv[]) {
    command_line::CommandLine line("kestrava", description, 2);
    line.setSynopsis("kestrava [--demo [SCENARIO]] [--lang LANG] [Qt options]");
    line.addVersion();
    CLI::App& options = line.app();
    options.footer(footer);
    std::string scenario;
    CLI::Option* demoOption =
        options
            .add_option("--demo", scenario,
                        "play a simulated installation on a pseudo-terminal (the built-in\n"
                        "scenario, or a scenario file) and offer its port in the connect dialog")
            ->expected(0, 1)
            ->type_name("[SCENARIO]");
    std::string language;
    CLI::Option* languageOption =
        options
            .add_option("--lang", language,
                        "the language of the window for this run: ru or en (without it, the\n"
                        "one chosen in the options, or else Russian for a Russian locale and\n"
                        "English for any other)")
            ->type_name("LANG")
            ->check(CLI::IsMember({"ru", "en"}));

    if (!hasDisplay()) {
        // --help and --version need no window; anything else does.
        std::ostringstream notShown;
        const std::optional<int> status = line.parse(argc, argv, std::cout, notShown);
        if (status == 0) {
            return 0;
        }
        // A bad value of the program's own (--lang de) is a bad argument with or without a
        // display. An argument it does not know may be one of Qt's, which only Qt can tell.
        const bool unknown = notShown.str().find("not expected") != std::string::npos;
        if (status && !unknown) {
            std::fputs(notShown.str().c_str(), stderr);
            return *status;
        }
        std::fputs(noDisplay, stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // Qt has taken its own options out of argc and argv.
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    const bool demoMode = demoOption->count() > 0;

    const std::optional<journal::Language> asked =
        languageOption->count() > 0 ? journal::languageNamed(language) : std::nullopt;
    installLanguage(app, chooseLanguage(asked, savedLanguage(), QLocale::system()),
                    QCoreApplication::applicationDirPath());

    // Lives longer than the window, so that the link never goes away under a running poll.
    std::unique_ptr<DemoInstallation> demo;
    PortLists ports = PortLists::system();
    if (demoMode) {
        demo = std::make_unique<DemoInstallation>();
        QString error;
        if (!demo->start(QString::fromLocal8Bit(scenario.c_str()), &error)) {
            std::fprintf(stderr, "kestrava: the demo installation did not start: %s\n",
                         qPrintable(error));
            return 1;
        }
        std::fprintf(stderr, "kestrava: demo installation on %s\n", demo->port().c_str());
        ports = demo->ports(ports);
    }

    MainWindow window(nullptr, ports);
    window.startUp(!demoMode);
    return app.exec();
}
