// What the headless monitor costs while it watches an installation: its CPU time and resident
// memory, read from /proc every ten seconds while it polls the simulated installation of a
// scenario over a pseudo-terminal, and the growth of its memory per hour.
//
// Usage: monitor_cost_bench [--minutes M] [--scenario FILE] [--extended]
//   (10 minutes; scenarios/standard-demo.json of the source tree; standard variant)

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MonitorProcess.h"
#include "command_line/CommandLine.h"
#include "zorvel_sim/Scenario.h"
#include "zorvel_sim/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// The CPU time is the total since the process started, so the load over an interval comes from the
// difference of two samples.
struct Sample {
    double seconds = 0;
    double cpuSeconds = 0;  // user + system, all threads
    long rssKb = 0;
};

// Returns false when the process is gone. A process that has ended but is not yet reaped still has
// both files, but its status has no VmRSS line, so it ends in false as well.
bool readSample(pid_t pid, Sample& sample) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return false;
    }
    // The command name may hold blanks; the fields after it are counted from its closing bracket.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // After the bracket the first field is number 3, the process state, so counting starts there.
    // Field 14 is the user time and field 15 the system time, as in "42 (a b) S 1 ...", where S is
    // field 3.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    // Both times are in clock ticks: at 100 ticks per second, 250 ticks make 2.5 s.
    sample.cpuSeconds =
        static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:". atol passes over the blanks before the number
            // and stops at the unit after it.
            sample.rssKb = std::atol(line.c_str() + 6);
            return true;
        }
    }
    return false;
}

// Least-squares slope of the resident memory over time, in kB per hour.
double growthKbPerHour(const std::vector<Sample>& samples) {
    // Samples of 1000 kB at 0 s and 1010 kB at 10 s give d = 2 * 100 - 10 * 10 = 100 and a
    // numerator of 2 * 10100 - 10 * 2010 = 100. The slope is 1 kB per second, or 3600 kB per hour.
    const double n = static_cast<double>(samples.size());
    double st = 0, sm = 0, stt = 0, stm = 0;
    for (const Sample& s : samples) {
        st += s.seconds;
        sm += static_cast<double>(s.rssKb);
        stt += s.seconds * s.seconds;
        stm += s.seconds * static_cast<double>(s.rssKb);
    }
    const double d = n * stt - st * st;
    // d is 0 when there are fewer than two samples or all have the same time; no slope exists
    // then, and 0 is returned.
    return d == 0 ? 0 : (n * stm - st * sm) / d * 3600;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10;
    std::string scenarioPath = KESTRAVA_SOURCE_DIR "/scenarios/standard-demo.json";
    bool extended = false;
    command_line::CommandLine line("monitor_cost_bench",
                                   "CPU time and resident memory of the headless monitor while it\n"
                                   "polls the simulated installation of a scenario.",
                                   2);
    CLI::App& app = line.app();
    app.add_option("--minutes", minutes, "how long the monitor polls (10)")
        ->type_name("M")
        ->check(command_line::number([](double m) { return m > 0; }, "a positive number"));
    app.add_option("--scenario", scenarioPath,
                   "the installation (scenarios/standard-demo.json of the source tree)")
        ->type_name("FILE");
    app.add_flag("--extended", extended, "poll in the extended variant (default: standard)");
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    // Writing to a monitor that has already ended would otherwise end this program by SIGPIPE
    // before it could report the early end.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    const std::optional<zorvel_sim::Scenario> scenario =
        zorvel_sim::Scenario::load(scenarioPath, &error);
    if (!scenario) {
        std::fprintf(stderr, "%s: %s\n", scenarioPath.c_str(), error.c_str());
        return 1;
    }
    zorvel_sim::SimulatorOptions options;
    options.traceCapacity = 0;
    zorvel_sim::Simulator simulator(options);
    // The scenario is loaded before the start, so the installation is in place when the monitor
    // first polls. The second call is skipped if the first fails, and error then holds the reason
    // of the one that failed.
    if (!simulator.loadScenario(*scenario, &error) || !simulator.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    // The monitor keeps its journal, as it does by default, in a file of the run's own rather
    // than the user's.
    char journalDir[] = "/tmp/kestrava-cost-XXXXXX";
    if (::mkdtemp(journalDir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string journalPath = std::string(journalDir) + "/journal.sqlite";
    std::vector<std::string> arguments = {"--port", simulator.portPath(), "--journal", journalPath};
    if (extended) {
        arguments.insert(arguments.end(), {"--protocol", "extended"});
    }
    // Started after the simulator, because the port path among its arguments exists only from then
    // on.
    soak::MonitorProcess monitor(KESTRAVA_CLI_PATH, arguments);
    if (!monitor.started()) {
        std::fprintf(stderr, "cannot start %s\n", KESTRAVA_CLI_PATH);
        return 1;
    }
    std::printf("kestrava-cli (default options%s) on %s for %.1f minutes\n",
                extended ? ", extended variant" : "", scenarioPath.c_str(), minutes);
    std::printf("%8s %10s %8s %10s %10s\n", "time s", "CPU s", "CPU %", "RSS kB", "log lines");
    const Clock::time_point start = Clock::now();
    // Converted to whole milliseconds, so fractions of a minute count: 0.5 gives 30000 ms.
    const Clock::time_point end =
        start + std::chrono::milliseconds(static_cast<long long>(minutes * 60000));
    std::vector<Sample> samples;
    bool alive = true;
    // Each time is reckoned from the start and not from the end of the last reading, so the work
    // of sampling does not add up to a drift. Ten minutes give 60 samples; a run under ten seconds
    // gives none.
    for (Clock::time_point next = start + std::chrono::seconds(10); next <= end;
         next += std::chrono::seconds(10)) {
        std::this_thread::sleep_until(next);
        Sample sample;
        sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // A wait of zero only asks whether the monitor has ended. The failed reading covers the
        // case that it ends between the two calls.
        if (monitor.wait(std::chrono::milliseconds(0)) || !readSample(monitor.pid(), sample)) {
            alive = false;
            break;
        }
        // The first row has no predecessor and is reckoned from the start of the run. Later rows
        // show their own interval: from 1.20 s to 1.35 s of CPU time over 10 s is 1.50 %.
        const double percent = samples.empty()
                                   ? 100 * sample.cpuSeconds / sample.seconds
                                   : 100 * (sample.cpuSeconds - samples.back().cpuSeconds) /
                                         (sample.seconds - samples.back().seconds);
        samples.push_back(sample);
        std::printf("%8.0f %10.2f %8.2f %10ld %10zu\n", sample.seconds, sample.cpuSeconds, percent,
                    sample.rssKb, monitor.lineCount());
        std::fflush(stdout);
    }
    // The monitor is asked to end by itself first, so that its exit status means something. It is
    // killed only after 15 seconds without an end, and status then stays empty.
    monitor.send("quit");
    const std::optional<int> status = monitor.wait(std::chrono::seconds(15));
    if (!status) {
        monitor.kill();
    }
    // Adds up the query counters of the simulator before it is stopped, while the monitor no
    // longer polls.
    const unsigned long long queries = [&] {
        unsigned long long sum = 0;
        for (uint64_t q : simulator.counters().queries) {
            sum += q;
        }
        return sum;
    }();
    simulator.stop();
    if (!alive) {
        std::printf("the monitor ended early (status %d)\n%s", status.value_or(-1),
                    monitor.errors().c_str());
        return 1;
    }
    // A slope needs two points, and front() and back() below need at least one sample.
    if (samples.size() < 2) {
        std::printf("too short for a figure: give at least half a minute\n");
        return 1;
    }
    // The first minute holds the start-up (reset of every address, search), not the steady cost.
    std::vector<Sample> steady;
    for (const Sample& s : samples) {
        // A run whose last sample lies before 120 s keeps all its samples, as too few would be
        // left otherwise. A ten-minute run drops those at 10 to 50 s and keeps 55 of 60.
        if (s.seconds >= 60 || samples.back().seconds < 120) {
            steady.push_back(s);
        }
    }
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    std::printf("\nqueries answered or not: %llu (%.1f per second)\n", queries,
                static_cast<double>(queries) / last.seconds);
    // This average covers the whole run, start-up included, unlike the growth figure below.
    std::printf("CPU: %.2f s in %.0f s, %.2f %% of one core on average\n", last.cpuSeconds,
                last.seconds, 100 * last.cpuSeconds / last.seconds);
    std::printf("resident memory: %ld kB first, %ld kB last, %ld kB highest\n", first.rssKb,
                last.rssKb, [&] {
                    long highest = 0;
                    for (const Sample& s : samples) {
                        highest = std::max(highest, s.rssKb);
                    }
                    return highest;
                }());
    std::printf(
        "growth after the first minute: %.0f kB per hour (least squares over %zu samples)\n",
        // Adding 0 turns a rounded -0 into 0.
        std::round(growthKbPerHour(steady)) + 0.0, steady.size());
    std::printf("monitor exit status: %d\n", status.value_or(-1));
    std::error_code ignored;
    // This form reports a failure through the error code and does not throw, so leftover files
    // cannot change the outcome of the run.
    std::filesystem::remove_all(journalDir, ignored);
    // An empty status does not equal 0, so a monitor that had to be killed also gives 1.
    return status == 0 ? 0 : 1;
}
