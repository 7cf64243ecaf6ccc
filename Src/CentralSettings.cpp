/*
 * Carries the broker's URL, user, password file path and CA file path between QSettings and the
 * struct, and has the gateway library judge them. Loading and saving spell out the same keys
 * separately, so a key changed in one must be changed in the other, or stored values read back
 * empty.
 */
#include "CentralSettings.h"

#include <QSettings>

#include "mqtt_gateway/Options.h"

namespace {

std::string text(const QSettings& settings, const char* key) {
    // A key that was never stored gives an invalid QVariant, which becomes an empty string rather
    // than an error.
    return settings.value(QLatin1String(key)).toString().toStdString();
}

}  // namespace

bool CentralSettings::operator==(const CentralSettings& other) const {
    return url == other.url && user == other.user && passwordFile == other.passwordFile &&
           caFile == other.caFile;
}

std::optional<std::string> CentralSettings::problem() const {
    mqtt_gateway::GatewaySettings gateway;
    gateway.url = url;
    gateway.user = user;
    gateway.passwordFile = passwordFile;
    gateway.caFile = caFile;
    return mqtt_gateway::settingsProblem(gateway);
}

CentralSettings CentralSettings::load(const QSettings& settings) {
    CentralSettings loaded;
    loaded.url = text(settings, "central/url");
    loaded.user = text(settings, "central/user");
    loaded.passwordFile = text(settings, "central/passwordFile");
    loaded.caFile = text(settings, "central/caFile");
    return loaded;
}

void CentralSettings::save(QSettings& settings) const {
    settings.setValue(QStringLiteral("central/url"), QString::fromStdString(url));
    settings.setValue(QStringLiteral("central/user"), QString::fromStdString(user));
    settings.setValue(QStringLiteral("central/passwordFile"), QString::fromStdString(passwordFile));
    settings.setValue(QStringLiteral("central/caFile"), QString::fromStdString(caFile));
}
