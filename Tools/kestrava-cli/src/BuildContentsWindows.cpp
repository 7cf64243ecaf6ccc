/*
 * Lists the parts this build lacks; the option parser looks up each name with get_option, which
 * throws for an option that was never added.
 */
#include "BuildContents.h"

namespace kestrava_cli {

const std::vector<PartNotInBuild>& partsNotInBuild() {
    static const std::vector<PartNotInBuild> parts = {
        {"the event journal (SQLite)", {"--journal", "--journal-days", "--journal-megabytes"}},
        {"MQTT (libmosquitto)",
         {"--mqtt", "--site", "--mqtt-user", "--mqtt-password-file", "--mqtt-ca",
          "--mqtt-commands"}},
        {"the alert program", {"--alert-command", "--alert-timeout"}},
    };
    return parts;
}

}  // namespace kestrava_cli
