#pragma once

#include <optional>
#include <string>

#include "mqtt_gateway/Options.h"

class QSettings;

// What the window reports beyond its own display: the site on an MQTT broker and the alert
// program, as kestrava-cli's --mqtt… and --alert-command options give them. The broker's
// password is never among them: only the file it is read from is kept, so that the settings
// file, readable wherever the user's profile is copied, holds no secret.
struct ReportSettings {
    mqtt_gateway::GatewaySettings mqtt;
    std::string alertProgram;
    int alertTimeoutSeconds = 10;

    bool operator==(const ReportSettings& other) const;

    // Why the broker's settings would not start, as a reason code (zorvel_system/Reason.h),
    // or none; none too when no broker is set. mqtt_gateway decides, as for kestrava-cli.
    std::optional<std::string> problem() const;

    static ReportSettings load(const QSettings& settings);
    void save(QSettings& settings) const;
};
