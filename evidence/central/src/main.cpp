// kestrava-sites: many sites on one broker from one process, for the central console's figures.
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "MqttOptions.h"
#include "SitePlayer.h"
#include "command_line/CommandLine.h"

namespace {

constexpr int kBadArguments = 2;

// The journal (three files under WAL), the gateway's reader and marks (as many again), the
// gateway's socket and wake-up: about a dozen open files a site.
constexpr rlim_t kFilesPerSite = 12;

// Raises the soft limit of open files as far as the sites need; false when the hard limit is
// too low, after saying so.
bool enoughFiles(int sites) {
    const rlim_t needed = kFilesPerSite * static_cast<rlim_t>(sites) + 64;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) {
        return true;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        std::fprintf(stderr,
                     "kestrava-sites: %d sites need about %llu open files, and this user may open "
                     "%llu at most; raise the hard limit (ulimit -Hn, limits.conf) or play fewer "
                     "sites\n",
                     sites, static_cast<unsigned long long>(needed),
                     static_cast<unsigned long long>(limit.rlim_max));
        return false;
    }
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Lines of stdin, read on a thread of their own so that --duration can end the run while no
// line comes. std::nullopt: stdin has ended.
class Lines {
public:
    Lines() {
        std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line)) {
                push(line);
            }
            push(std::nullopt);
        }).detach();
    }

    // A line, the end of stdin, or nothing when `until` came first.
    std::optional<std::optional<std::string>> next(
        std::optional<std::chrono::steady_clock::time_point> until) {
        std::unique_lock<std::mutex> lock(mutex);
        const auto any = [this] { return !lines.empty(); };
        if (until) {
            if (!arrived.wait_until(lock, *until, any)) {
                return std::nullopt;
            }
        } else {
            arrived.wait(lock, any);
        }
        std::optional<std::string> line = std::move(lines.front());
        lines.pop_front();
        return line;
    }

    // As if stdin had ended: SIGINT and SIGTERM stop the sites as quit does.
    void end() { push(std::nullopt); }

private:
    void push(std::optional<std::string> line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
        arrived.notify_all();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::optional<std::string>> lines;
};

}  // namespace

int main(int argc, char** argv) {
    command_line::CommandLine commandLine(
        "kestrava-sites",
        "Plays many sites onto one MQTT broker, each through the monitor's own gateway over its "
        "own journal file: retained states, last will, journal ids, answers to journal "
        "requests. Every event a site journals (and so publishes) is printed to --out as a "
        "JSON line: {\"site\",\"site_event_id\",\"time_ms\",\"kind\",\"address\"}. Random "
        "changes touch loop 2 and lines 3 and 4, never a fire.\n",
        kBadArguments);
    CLI::App& app = commandLine.app();
    mqtt_gateway::GatewaySettings mqtt;
    kestrava_cli::addMqttOptions(app, mqtt);
    // The sites are named by --name-prefix.
    app.remove_option(app.get_option("--site"));
    app.get_option("--mqtt")->required();
    central_evidence::PlayerSettings settings;
    double durationS = 0;
    std::string outPath;
    app.add_option("--sites", settings.sites, "how many sites (default 10)")
        ->check(CLI::Range(1, 100000));
    app.add_option("--devices", settings.devices,
                   "devices per site, at addresses 1 to D (default 64)")
        ->check(CLI::Range(1, 127));
    app.add_option("--name-prefix", settings.prefix,
                   "the sites are named P0001, P0002 ... (default \"site\")")
        ->type_name("P");
    app.add_option("--rate", settings.rate,
                   "random changes per second over all sites (default 1; 0: none)")
        ->check(command_line::number([](double r) { return r >= 0 && r <= 100000; },
                                     "a rate from 0 to 100000"));
    app.add_option("--sequence", settings.sequence,
                   "which sequence of random changes to play (default 1; the same number plays the "
                   "same changes)");
    app.add_option("--journal-dir", settings.journalDir,
                   "keep the sites' journals (SITE.db) in this folder (default: a temporary "
                   "folder, removed at exit)")
        ->type_name("DIR");
    app.add_option("--out", outPath, "print the events to this file (default: stdout)")
        ->type_name("FILE");
    app.add_option("--duration", durationS, "stop after this many seconds (default 0: at quit)")
        ->check(command_line::number([](double d) { return d >= 0; }, "seconds, 0 or more"));
    app.footer(
        "Control on stdin, one a line: fire all | fire SITE (loop 1 of device 1 in fire), "
        "norm all | norm SITE (every device back to norm), kill SITE (once the broker has "
        "acknowledged its events, at most 2 s, the site's connection is cut without "
        "DISCONNECT, so the broker publishes its last will), return SITE (it starts "
        "again on its journal), quit (or the end of stdin: every site stops cleanly).\n"
        "Status on stderr, each line prefixed \"kestrava-sites: \": ready N (every site "
        "connected, publishing, and every event it journaled acknowledged by the broker; its "
        "retained states go right after), fired N, normal N, killed SITE, returned SITE, "
        "stopped.\n"
        "Exit status: 0 when stopped, 1 when the sites cannot start, 2 for a bad argument.");
    if (const std::optional<int> status = commandLine.parse(argc, argv)) {
        return *status;
    }

    const std::string first = settings.prefix + "0001";
    if (!mqtt_gateway::isValidSiteName(first)) {
        std::fprintf(stderr,
                     "kestrava-sites: --name-prefix '%s' makes no site name: use Latin letters, "
                     "digits, - and _\n",
                     settings.prefix.c_str());
        return kBadArguments;
    }
    mqtt.site = first;
    mqtt_gateway::GatewayOptions base;
    try {
        base = mqtt_gateway::makeOptions(mqtt);
    } catch (const mqtt_gateway::OptionsError& e) {
        std::fprintf(stderr, "kestrava-sites: %s\n", e.what());
        return kBadArguments;
    }
    if (!enoughFiles(settings.sites)) {
        return 1;
    }

    namespace fs = std::filesystem;
    std::string temporary;
    std::error_code error;
    if (settings.journalDir.empty()) {
        std::string pattern = (fs::temp_directory_path(error) / "kestrava-sites-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr,
                         "kestrava-sites: cannot make a temporary folder; give --journal-dir\n");
            return 1;
        }
        temporary = pattern;
        settings.journalDir = temporary;
    } else if (fs::create_directories(settings.journalDir, error); error) {
        std::fprintf(stderr, "kestrava-sites: cannot make the folder %s: %s\n",
                     settings.journalDir.c_str(), error.message().c_str());
        return 1;
    }
    std::FILE* out = stdout;
    if (!outPath.empty()) {
        out = std::fopen(outPath.c_str(), "w");
        if (out == nullptr) {
            std::fprintf(stderr, "kestrava-sites: cannot write %s\n", outPath.c_str());
            return 1;
        }
    }

    // Blocked here, before any thread starts, so that every thread inherits the mask and only
    // the waiter below takes them: the temporary journals are removed however the run ends.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    {
        central_evidence::SitePlayer player(base, settings, out, stderr);
        player.start();
        // Its threads stay blocked in getline and sigwait until the process ends, so it lives
        // as long as they do.
        Lines& lines = *new Lines;
        std::thread([&lines, stopSignals] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            lines.end();
        }).detach();
        std::optional<std::chrono::steady_clock::time_point> until;
        if (durationS > 0) {
            until = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(durationS));
        }
        for (;;) {
            const auto line = lines.next(until);
            if (!line || !*line || !player.command(**line)) {
                break;
            }
        }
        player.stop();
    }
    if (out != stdout) {
        std::fclose(out);
    }
    if (!temporary.empty()) {
        fs::remove_all(temporary, error);
    }
    return 0;
}
