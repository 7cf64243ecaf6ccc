/*
 * Carries the MQTT and alert settings between a QSettings store and a value that can be compared
 * and checked. load and save spell the same keys separately, so a key renamed in one must be
 * renamed in the other, or the stored value is no longer found. Neither of them calls problem, so
 * a caller that wants the settings checked has to ask for it.
 */
#include "ReportSettings.h"

#include <QSettings>

namespace {

std::string text(const QSettings& settings, const char* key) {
    return settings.value(QLatin1String(key)).toString().toStdString();
}

}  // namespace

// Compares field by field: a field added to the settings must be added here, or its change goes
// unnoticed.
bool ReportSettings::operator==(const ReportSettings& other) const {
    return mqtt.url == other.mqtt.url && mqtt.site == other.mqtt.site &&
           mqtt.user == other.mqtt.user && mqtt.passwordFile == other.mqtt.passwordFile &&
           mqtt.caFile == other.mqtt.caFile && mqtt.commands == other.mqtt.commands &&
           alertProgram == other.alertProgram && alertTimeoutSeconds == other.alertTimeoutSeconds;
}

std::optional<std::string> ReportSettings::problem() const {
    // Without a broker address the other MQTT fields are not checked.
    if (mqtt.url.empty()) {
        return std::nullopt;
    }
    return mqtt_gateway::settingsProblem(mqtt);
}

ReportSettings ReportSettings::load(const QSettings& settings) {
    ReportSettings loaded;
    loaded.mqtt.url = text(settings, "mqtt/url");
    loaded.mqtt.site = text(settings, "mqtt/site");
    loaded.mqtt.user = text(settings, "mqtt/user");
    loaded.mqtt.passwordFile = text(settings, "mqtt/passwordFile");
    loaded.mqtt.caFile = text(settings, "mqtt/caFile");
    loaded.mqtt.commands = settings.value(QStringLiteral("mqtt/commands"), false).toBool();
    loaded.alertProgram = text(settings, "alert/program");
    loaded.alertTimeoutSeconds = settings.value(QStringLiteral("alert/timeout"), 10).toInt();
    // toInt gives 0 for text that is not a number, so a garbled entry becomes 10, as do 0 and -5.
    if (loaded.alertTimeoutSeconds < 1) {
        loaded.alertTimeoutSeconds = 10;
    }
    return loaded;
}

void ReportSettings::save(QSettings& settings) const {
    settings.setValue(QStringLiteral("mqtt/url"), QString::fromStdString(mqtt.url));
    settings.setValue(QStringLiteral("mqtt/site"), QString::fromStdString(mqtt.site));
    settings.setValue(QStringLiteral("mqtt/user"), QString::fromStdString(mqtt.user));
    settings.setValue(QStringLiteral("mqtt/passwordFile"),
                      QString::fromStdString(mqtt.passwordFile));
    settings.setValue(QStringLiteral("mqtt/caFile"), QString::fromStdString(mqtt.caFile));
    settings.setValue(QStringLiteral("mqtt/commands"), mqtt.commands);
    settings.setValue(QStringLiteral("alert/program"), QString::fromStdString(alertProgram));
    settings.setValue(QStringLiteral("alert/timeout"), alertTimeoutSeconds);
}
