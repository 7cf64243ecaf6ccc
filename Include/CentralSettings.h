#pragma once

#include <optional>
#include <string>

class QSettings;

// The central console's broker, as the window keeps it. A URL set makes the program start as
// the console; none, as a site monitor. The password is never among them: only the file it
// is read from is kept, so that the settings file holds no secret.
struct CentralSettings {
    std::string url;           // mqtt://host[:port] or mqtts://host[:port]; empty: no console
    std::string user;          // empty: anonymous
    std::string passwordFile;  // empty: no password
    std::string caFile;        // mqtts:// only; empty: the system's certificate store

    bool operator==(const CentralSettings& other) const;

    // Why these would not connect, as a reason code (zorvel_system/Reason.h), or none.
    // mqtt_gateway decides, as it does for a site's broker.
    std::optional<std::string> problem() const;

    static CentralSettings load(const QSettings& settings);
    void save(QSettings& settings) const;
};
