/*
 * Turns the broker settings a user gave into checked options, or throws OptionsError with a reason
 * code at the first value that cannot work. makeOptions parses the URL, settles the site name and
 * leaves the credentials and the CA file to makeClientOptions, which parses the URL again for its
 * own result. settingsProblem takes the same path and keeps only the reason code.
 */
#include "mqtt_gateway/Options.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zorvel_system/Reason.h"

namespace mqtt_gateway {

namespace reason = zorvel_system::reason;

namespace {

bool isSiteChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    // ASCII whatever the locale: the site is part of topics and of an ACL's user names.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
           c == '_';
}

// The URL as a message may show it: a user part (user:password@) is never shown, whether or not
// it holds a password.
std::string shownUrl(const std::string& url) {
    const auto scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto at = url.rfind('@');
    if (at == std::string::npos || at < start) {
        return url;
    }
    return url.substr(0, start) + "…@" + url.substr(at + 1);
}

int parsePort(const std::string& text, const std::string& url) {
    // Digits only, since std::stoi would take a sign or leading spaces; five at most, so that it
    // cannot overflow: 99999 still converts and fails the range check below.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        throw OptionsError(reason::with("broker_url_port", shownUrl(url)));
    }
    const int port = std::stoi(text);
    if (port < 1 || port > 65535) {
        throw OptionsError(reason::with("broker_url_port", shownUrl(url)));
    }
    return port;
}

std::string readPasswordFile(const std::string& path) {
    std::error_code error;
    // Asked first to give a folder its own reason; the check after it folds every other cause into
    // one code.
    if (std::filesystem::is_directory(path, error)) {
        throw OptionsError(reason::with("password_file_is_folder", path));
    }
    if (unreadableFile(path)) {
        throw OptionsError(reason::with("password_file_unreadable", path));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw OptionsError(reason::with("password_file_unreadable", path));
    }
    std::string password;
    // Only the first line counts, and getline drops its line feed: "secret\r\n" leaves "secret\r"
    // here, and an empty file gives an empty password.
    std::getline(in, password);
    // Editors and `echo` end the file with a line break; it is not part of the password.
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

}  // namespace

// A reason without a Russian wording becomes what() as it stands; reason() keeps the code in both
// cases.
OptionsError::OptionsError(const std::string& reason)
    : std::invalid_argument(
          journal::renderReason(reason, journal::Language::Russian).value_or(reason)),
      reason_(reason) {}

std::string BrokerUrl::text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(tls ? "mqtts://" : "mqtt://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

BrokerUrl parseBrokerUrl(const std::string& url) {
    BrokerUrl broker;
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
        broker.port = 1883;
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        broker.tls = true;
        broker.port = 8883;
    } else {
        throw OptionsError(reason::with("broker_url_scheme", shownUrl(url)));
    }
    // A trailing slash is what a copied address often carries; a path is not ours to ignore.
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    // One trailing slash is gone by now, so host// still fails here, as does a user part:
    // credentials are not taken from the URL.
    if (rest.find_first_of("/?#@") != std::string::npos) {
        throw OptionsError(reason::with("broker_url_extra", shownUrl(url)));
    }
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            throw OptionsError(reason::with("broker_url_ipv6", shownUrl(url)));
        }
        // The brackets keep the address's own colons apart from the port's: [::1]:1884 gives host
        // ::1 and port text 1884.
        broker.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                throw OptionsError(reason::with("broker_url_bad", shownUrl(url)));
            }
            portText = after.substr(1);
            broker.port = parsePort(portText, url);
        }
    } else {
        // The first colon starts the port, so an IPv6 address without brackets fails in parsePort,
        // and so does "host:" with its empty port.
        const auto colon = rest.find(':');
        broker.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            broker.port = parsePort(rest.substr(colon + 1), url);
        }
    }
    if (broker.host.empty()) {
        throw OptionsError(reason::with("broker_url_no_host", shownUrl(url)));
    }
    return broker;
}

bool isValidSiteName(const std::string& site) {
    if (site.empty()) {
        return false;
    }
    for (char c : site) {
        if (!isSiteChar(c)) {
            return false;
        }
    }
    return true;
}

std::string siteFromHostName(const std::string& hostName) {
    std::string site;
    for (char c : hostName) {
        // Replaced byte by byte: pc.lab becomes pc_lab, and a UTF-8 letter of two bytes becomes
        // two underscores.
        site += isSiteChar(c) ? c : '_';
    }
    return site.empty() ? "kestrava" : site;
}

ClientOptions makeClientOptions(const std::string& url, const std::string& user,
                                const std::string& passwordFile, const std::string& caFile,
                                const std::optional<std::string>& environmentPassword) {
    ClientOptions options;
    options.broker = parseBrokerUrl(url);
    options.user = user;
    // A named file wins even when it is empty; the environment's password is not tried after it.
    if (!passwordFile.empty()) {
        options.password = readPasswordFile(passwordFile);
    } else if (environmentPassword) {
        options.password = *environmentPassword;
    }
    if (!options.password.empty() && options.user.empty()) {
        throw OptionsError("password_without_user");
    }
    if (!caFile.empty()) {
        if (!options.broker.tls) {
            throw OptionsError("ca_without_tls");
        }
        if (std::optional<std::string> why = unreadableFile(caFile)) {
            throw OptionsError(reason::with("ca_unreadable", caFile));
        }
    }
    options.caFile = caFile;
    return options;
}

GatewayOptions makeOptions(const GatewaySettings& settings, const std::string& hostName,
                           const std::optional<std::string>& environmentPassword) {
    GatewayOptions options;
    // The URL first: it is what a user gets wrong most and what the message should name.
    options.broker = parseBrokerUrl(settings.url);
    // A host name is adapted to the allowed characters, but a name the user chose is refused
    // rather than changed.
    if (settings.site.empty()) {
        options.site = siteFromHostName(hostName);
    } else if (isValidSiteName(settings.site)) {
        options.site = settings.site;
    } else {
        throw OptionsError(reason::with("bad_site_name", settings.site));
    }
    const ClientOptions client = makeClientOptions(
        settings.url, settings.user, settings.passwordFile, settings.caFile, environmentPassword);
    // The fields not set here, such as journalPath and the callbacks, keep their defaults.
    options.user = client.user;
    options.password = client.password;
    options.caFile = client.caFile;
    options.commands = settings.commands;
    return options;
}

std::optional<std::string> settingsProblem(const GatewaySettings& settings) {
    try {
        // The host name is a fixed valid one, so an empty site raises no problem; the password
        // file is still read and the CA file still checked.
        makeOptions(settings, "kestrava", std::nullopt);
    } catch (const OptionsError& e) {
        return e.reason();
    }
    return std::nullopt;
}

}  // namespace mqtt_gateway
