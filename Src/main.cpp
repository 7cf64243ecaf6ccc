/*
 * Starts the operator's program: it reads the command line, sets the language, starts the
 * simulated installation if asked, and runs either the site monitor or the central console.
 * Without a display it parses the options only to answer or refuse them, then exits. With one, Qt
 * takes its own options first and the rest are parsed after. The windows run in a loop: one that
 * asks to switch is destroyed and the other kind opens, while any other end of the event loop ends
 * the program.
 */
#include <QApplication>
#include <QLocale>
#include <QSettings>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "CentralSettings.h"
#include "CentralWindow.h"
#include "DemoInstallation.h"
#include "Display.h"
#include "Language.h"
#include "MainWindow.h"
#include "PortLists.h"
#include "command_line/CommandLine.h"
#include "journal/Render.h"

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
    line.setSynopsis(
        "kestrava [--demo [SCENARIO] | --port PATH | --central URL] [--protocol VARIANT] "
        "[--lang LANG] [Qt options]");
    line.addVersion();
    CLI::App& options = line.app();
    options.footer(footer);
    std::string scenario;
    // The value is optional, so a bare --demo leaves scenario empty. Whether the option was given
    // is therefore read from its count, not from the text.
    CLI::Option* demoOption =
        options
            .add_option("--demo", scenario,
                        "play a simulated installation on a pseudo-terminal (the built-in\n"
                        "scenario, or a scenario file), connect to it at once and offer its\n"
                        "port in the connect dialog")
            ->expected(0, 1)
            ->type_name("[SCENARIO]");
    std::string port;
    CLI::Option* portOption =
        options
            .add_option("--port", port,
                        "connect at start to this port, whether or not the connect dialog\n"
                        "lists it (a link such as /dev/serial/by-id/..., a udev symlink, the\n"
                        "simulator's link); instead of the port remembered for connecting at\n"
                        "start")
            ->type_name("PATH")
            ->excludes(demoOption);
    std::string centralUrl;
    CLI::Option* centralOption =
        options
            .add_option("--central", centralUrl,
                        "open the central console for this broker (mqtt://HOST[:PORT] or\n"
                        "mqtts://HOST[:PORT]) for this run, with the user, password file and\n"
                        "CA file set in the window's central console dialog; without it, the\n"
                        "console opens whenever one is set there")
            ->type_name("URL")
            ->excludes(demoOption)
            ->excludes(portOption);
    std::string protocol;
    // The check admits two words only, so further down anything but "extended" can be taken as
    // standard.
    CLI::Option* protocolOption =
        options
            .add_option("--protocol", protocol,
                        "the protocol variant of --port or of the demo: standard or extended\n"
                        "(without it, the last one used; the demo's, the one of its scenario)")
            ->type_name("VARIANT")
            ->check(CLI::IsMember({"standard", "extended"}));
    std::string language;
    CLI::Option* languageOption =
        options
            .add_option("--lang", language,
                        "the language of the window for this run: ru or en (without it, the\n"
                        "one chosen in the options, or else Russian for a Russian locale and\n"
                        "English for any other)")
            ->type_name("LANG")
            ->check(CLI::IsMember({"ru", "en"}));

    // Has to be asked before QApplication is constructed, because that ends the process when it
    // cannot reach a display.
    if (!hasDisplay()) {
        // --help and --version need no window; anything else does.
        std::ostringstream notShown;
        // Errors are collected instead of printed, since it is not yet known whether they or the
        // note about the display should be shown.
        const std::optional<int> status = line.parse(argc, argv, std::cout, notShown);
        if (status == 0) {
            return 0;
        }
        // A bad value of the program's own (--lang de) is a bad argument with or without a
        // display. An argument it does not know may be one of Qt's, which only Qt can tell.
        const bool unknown = notShown.str().find("not expected") != std::string::npos;
        // The search above rests on CLI11's wording for unknown arguments, "The following argument
        // was not expected". If the library worded it differently, an option of Qt's would be
        // reported here as a bad argument. Arguments without any fault give no status and go on to
        // the note below.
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
        // An empty result means go on; any status, 0 included, ends the program here.
        return *status;
    }
    const bool demoMode = demoOption->count() > 0;

    // Stays empty without --lang, so that chooseLanguage can tell a language asked for on this run
    // from none.
    const std::optional<journal::Language> asked =
        languageOption->count() > 0 ? journal::languageNamed(language) : std::nullopt;
    // Comes before the demo and the windows, because tr looks a text up at the moment it is
    // called.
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
        // The demo makes its list from the system's, and this must happen before a window is given
        // the ports.
        ports = demo->ports(ports);
    }

    // --protocol on its own, or with --central, has no port to apply to and is refused.
    if (protocolOption->count() > 0 && portOption->count() == 0 && !demoMode) {
        std::fputs(
            "kestrava: --protocol is the variant of --port or of --demo; give one of them\n"
            "Run with --help for more information.\n",
            stderr);
        return 2;
    }
    // Holds three cases: not given, standard and extended. Empty is not the same as standard, as
    // it leaves room for the demo's own variant below.
    std::optional<bool> extended;
    if (protocolOption->count() > 0) {
        extended = protocol == "extended";
    }
    QString startPort = QString::fromLocal8Bit(port.c_str());
    if (demoMode) {
        // The demo shows its installation at once: a newcomer need not find the dialog first.
        startPort = QString::fromStdString(demo->port());
        // A variant given on the command line wins over that of the scenario.
        if (!extended) {
            extended = demo->speaksExtended();
        }
    }

    // A port or the demo asks for a site monitor; otherwise a console set (or given here)
    // opens instead. The operator may switch between the two; each window goes before the
    // other comes.
    CentralSettings central =
        CentralSettings::load(QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava")));
    if (centralOption->count() > 0) {
        // Replaces only the address and only in memory; user, password file and CA file stay as
        // loaded, so the check covers the combination.
        central.url = centralUrl;
        if (const std::optional<std::string> problem = central.problem()) {
            // The reason is printed in English whatever the window's language, or as it stands if
            // renderReason gives no text for it.
            std::fprintf(stderr,
                         "kestrava: --central: %s\n"
                         "Correct the broker's address, or the user, password file and CA file "
                         "in the window's central console dialog.\n",
                         journal::renderReason(*problem, journal::Language::English)
                             .value_or(*problem)
                             .c_str());
            return 2;
        }
    }
    // A stored broker address opens the console only when neither --port nor --demo is given: with
    // both a stored address and --port, the site monitor opens.
    bool asConsole = !central.url.empty() && !demoMode && startPort.isEmpty();
    bool first = true;
    for (;;) {
        // Fresh for each window, so that an earlier switch does not count for the next one.
        bool switching = false;
        int status = 0;
        if (asConsole) {
            CentralWindow window(central);
            // The lambda refers to locals of this pass. That holds because the window is declared
            // in the inner block: it is destroyed, and the connection with it, before switching
            // goes.
            QObject::connect(&window, &CentralWindow::switchToSiteMonitor, &app, [&] {
                switching = true;
                window.hide();
                QApplication::quit();
            });
            window.startUp();
            status = app.exec();
        } else {
            MainWindow window(nullptr, ports);
            QObject::connect(&window, &MainWindow::switchToCentralConsole, &app, [&] {
                // Set before quitting, so that the check after exec can tell a switch from an
                // ordinary end.
                switching = true;
                QApplication::quit();
            });
            // The port and variant worked out above serve only the first window; a site monitor
            // opened after a switch starts without them.
            if (first) {
                window.startUp(!demoMode, startPort, extended);
            } else {
                window.startUp();
            }
            status = app.exec();
        }
        // By now the window has been destroyed, as its block has ended; only the status and the
        // flag are left.
        if (!switching) {
            return status;
        }
        first = false;
        asConsole = !asConsole;
        // Read again from the store, because the settings may have been changed while the last
        // window was open.
        central =
            CentralSettings::load(QSettings(QStringLiteral("Brennor"), QStringLiteral("Kestrava")));
    }
}
