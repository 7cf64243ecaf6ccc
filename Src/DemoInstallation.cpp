#include "DemoInstallation.h"

#include <QFile>
#include <optional>
#include <string>

#include "zorvel_sim/Scenario.h"
#include "zorvel_sim/Simulator.h"

const QString DemoInstallation::builtInScenario = QStringLiteral(":/demo/standard-demo.json");

DemoInstallation::DemoInstallation() : sim(std::make_unique<zorvel_sim::Simulator>()) {}

DemoInstallation::~DemoInstallation() {
    sim->stop();
}

bool DemoInstallation::start(const QString& scenarioPath, QString* error) {
    const QString path = scenarioPath.isEmpty() ? builtInScenario : scenarioPath;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = path + ": " + file.errorString();
        return false;
    }
    const QByteArray text = file.readAll();
    std::string why;
    const std::optional<zorvel_sim::Scenario> scenario =
        zorvel_sim::Scenario::fromJson(text.toStdString(), &why);
    if (!scenario || !sim->loadScenario(*scenario, &why) || !sim->start(&why)) {
        *error = path + ": " + QString::fromStdString(why);
        return false;
    }
    // Each entry of the set-up counts once, a range as one: the variant a scenario is written
    // for. A device is standard below 64 and extended above unless its entry says otherwise.
    int extendedEntries = 0;
    for (const std::string& command : scenario->setup) {
        const QString add = QString::fromStdString(command);
        const bool saysExtended = add.contains(QStringLiteral(" variant=extended"));
        const bool saysStandard = add.contains(QStringLiteral(" variant=standard"));
        const bool high = add.section(QLatin1Char(' '), 1, 1)
                              .section(QLatin1Char('-'), 0, 0)
                              .section(QLatin1Char(','), 0, 0)
                              .toInt() >= 64;
        extendedEntries += saysExtended || (!saysStandard && high) ? 1 : -1;
    }
    extended = extendedEntries > 0;
    return true;
}

std::string DemoInstallation::port() const {
    return sim->portPath();
}

PortLists DemoInstallation::ports(const PortLists& machine) const {
    // A pseudo-terminal's name is given to the next program that opens one once this one is
    // closed, so an unplugged converter must not stay in the lists under its old name.
    return machine.withConverter([this] { return port(); });
}

zorvel_sim::Simulator& DemoInstallation::simulator() {
    return *sim;
}
