// The MQTT gateway as sites use it: kestrava-cli processes with --mqtt against Debian's
// mosquitto on a loopback port, each watching a simulated installation over a pseudo-terminal.
//
//  1. Latency: a fire set in the simulator until its event reaches a subscriber, p50 and p99,
//     beside the time of one polling pass.
//  2. Scale: N sites on one broker, a random loop change on every site about once a second;
//     the events each monitor journaled that never reached the subscriber, the latency p99,
//     and the CPU of the broker and of one monitor.
//
// Usage: mqtt_bench [--fires N] [--sites N ...] [--seconds S]
//   (100 fires; 10 and 30 sites; 600 seconds per scale run)

#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BrokerSupport.h"
#include "MonitorProcess.h"
#include "command_line/CommandLine.h"
#include "zorvel_sim/Simulator.h"

// Measures how long a change in a simulated device takes to reach an MQTT subscriber, and checks
// at scale that what the monitors journaled also came through the broker. Each run builds broker,
// subscriber and sites in that order, and leaving the function destroys them in reverse. Commands
// go in through a site's simulator; the events come back in the subscriber's list, which its
// network thread fills and the measuring thread reads by index under a mutex. Sending and arrival
// are stamped on one steady clock in this process, so they can be subtracted directly.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Adds up a process's user and system time from its entry in /proc; 250 ticks at 100 a second give
// 2.5. An entry that can't be read counts as 0, so the difference of two readings means something
// only while the process lives.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return 0;
    }
    // The second field is the program's name in brackets, which may itself hold spaces or
    // brackets, so splitting starts after the last closing one. Skipping the bracket and the space
    // makes the first field read here number 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        // User time is field 14 and system time field 15, both in clock ticks.
        if (i == 14 || i == 15) {
            ticks += std::stoull(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// mosquitto in the foreground, as a site or a company would run it, without persistence.
class BrokerProcess {
public:
    // Returns once the port accepts connections or the wait runs out. A failed start leaves pid at
    // -1, which skips both the wait here and the kill in the destructor.
    explicit BrokerProcess(const std::string& folder) {
        port = mqtt_gateway::testing::freePort();
        const std::string conf = folder + "/mosquitto.conf";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the broker reads it. A broker started as root would otherwise switch to an account of
        // its own, which can't write its log into a folder mkdtemp made for the owner alone. The
        // high queue limit keeps messages waiting in a burst from being dropped and then counted
        // as lost.
        std::ofstream(conf) << "user root\nallow_anonymous true\nmax_queued_messages 100000\n"
                            << "log_dest file " << folder << "/broker.log\n"
                            << "listener " << port << " 127.0.0.1\n";
        char* argv[] = {const_cast<char*>("mosquitto"), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid, "mosquitto", &quiet, nullptr, argv, environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&quiet);
        // At most 250 looks 20 ms apart, about 5 s.
        for (int i = 0; i < 250 && pid > 0 && !mqtt_gateway::testing::accepts(port); ++i) {
            std::this_thread::sleep_for(20ms);
        }
    }
    // The wait after SIGTERM reaps the child, so no zombie is left and the next run starts with
    // this broker gone.
    ~BrokerProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    int port = 0;
};

// Every event of every site, with the moment it arrived.
class Subscriber {
public:
    struct Event {
        std::string site;
        nlohmann::json body;
        Clock::time_point at;
    };

    // Callbacks run on the library's network thread, which starts last, when the callback and the
    // subscription are already in place.
    explicit Subscriber(int port) {
        mosquitto_lib_init();
        // No client id and a clean session: the broker keeps nothing for this subscriber from one
        // run to the next.
        mosq = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(mosq,
                                       [](mosquitto*, void* self, const mosquitto_message* m) {
                                           static_cast<Subscriber*>(self)->received(m);
                                       });
        mosquitto_connect(mosq, "127.0.0.1", port, 30);
        // The plus sign stands for one topic level, the site's name, so one subscription covers
        // every site.
        mosquitto_subscribe(mosq, nullptr, "kestrava/+/events", 1);
        mosquitto_loop_start(mosq);
    }
    ~Subscriber() {
        // Disconnecting first lets the network thread's loop end; loop_stop without force then
        // waits for that thread, so no callback can touch the members while they are destroyed.
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    }

    // Copies the events from an index on, so a caller can go through them without holding the
    // lock. An index past the end gives an empty list.
    std::vector<Event> since(std::size_t from) {
        std::lock_guard<std::mutex> lock(mutex);
        return {events.begin() + static_cast<long>(std::min(from, events.size())), events.end()};
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }

private:
    void received(const mosquitto_message* m) {
        // Stamped before the parsing and the lock, so neither adds to the measured latency.
        const auto at = Clock::now();
        const std::string topic = m->topic;
        // "kestrava/" is 9 characters long: in "kestrava/s0/events" the last slash is at 11, which
        // leaves 2 characters, "s0".
        const std::string site = topic.substr(9, topic.rfind('/') - 9);
        // With exceptions off, a payload that isn't JSON becomes a discarded value, which readers
        // sort out with is_object(). An exception must not pass through the C library that called
        // this.
        auto body = nlohmann::json::parse(std::string(static_cast<const char*>(m->payload),
                                                      static_cast<std::size_t>(m->payloadlen)),
                                          nullptr, false);
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({site, std::move(body), at});
    }

    mosquitto* mosq = nullptr;
    std::mutex mutex;
    std::vector<Event> events;
};

// One site: a simulated installation of three devices and kestrava-cli watching it.
struct Site {
    Site(const std::string& name, const std::string& folder, int brokerPort) : name(name) {
        sim.start();
        for (int a : {1, 2, 3}) {
            sim.execute("add " + std::to_string(a));
        }
        monitor = std::make_unique<soak::MonitorProcess>(
            KESTRAVA_CLI_PATH,
            std::vector<std::string>{"--port", sim.portPath(), "--journal",
                                     folder + "/" + name + ".db", "--format", "json", "--mqtt",
                                     "mqtt://127.0.0.1:" + std::to_string(brokerPort), "--site",
                                     name});
    }
    // The ids of the events the monitor journaled, from its JSON lines.
    std::set<long long> journaled() const {
        // A set, so an id printed on more than one line counts once.
        std::set<long long> ids;
        for (const std::string& line : monitor->lines()) {
            const auto j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_object() && j["id"].is_number()) {
                ids.insert(j["id"].get<long long>());
            }
        }
        return ids;
    }

    std::string name;
    // Declared before the monitor and so destroyed after it: the monitor's port stays in place for
    // as long as the monitor runs.
    zorvel_sim::Simulator sim;
    std::unique_ptr<soak::MonitorProcess> monitor;
};

// Takes the values by copy because it sorts them; the caller's list keeps its order. An empty list
// gives 0, which the printed line shows as 0.0 ms.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // With 4 values, p = 50 gives index 2, the third smallest; p = 100 would give 4 and is held to
    // 3, the largest.
    const std::size_t i =
        std::min(values.size() - 1, static_cast<std::size_t>(p / 100.0 * values.size()));
    return values[i];
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The object test has to come first: looking up a key in a JSON value of another kind throws.
bool isLoop(const nlohmann::json& body, int address, int number) {
    return body.is_object() && body["kind"] == "loop" && body["address"] == address &&
           body["number"] == number;
}

// Times one site's loop, fire by fire. Each fire is followed by a norm, so that the next fire is a
// change again and gives an event; only the fires are timed.
void latency(const std::string& folder, int fires) {
    BrokerProcess broker(folder);
    Subscriber subscriber(broker.port);
    Site site("latency", folder, broker.port);
    site.sim.waitForQueries(3, 5, 30s);
    // A pass: the time between two polls of one device.
    const auto start = Clock::now();
    const auto before = site.sim.counters().queries[3];
    std::this_thread::sleep_for(5s);
    const auto polls = site.sim.counters().queries[3] - before;
    // 20 polls in 5 s make a pass of 250 ms. With no poll at all the divisor is held at 1, and the
    // figure is the whole window.
    const double passMs =
        ms(Clock::now() - start) / static_cast<double>(std::max<uint64_t>(1, polls));

    std::vector<double> lat;
    for (int i = 0; i < fires; ++i) {
        for (const char* state : {"fire", "norm"}) {
            // Taken before the command is sent, so an event that arrives at once still lies at or
            // after this index.
            const std::size_t from = subscriber.count();
            const auto t0 = Clock::now();
            site.sim.execute(std::string("set 3 loop1=") + state);
            const auto deadline = t0 + 10s;
            bool got = false;
            // Looks again every millisecond for up to 10 s. The sleep doesn't blur the result,
            // since the latency uses the arrival stamp and not the moment of the look. A fire that
            // never shows up adds no value, and the count of arrivals in the output falls short of
            // the fires.
            while (!got && Clock::now() < deadline) {
                for (const auto& e : subscriber.since(from)) {
                    if (isLoop(e.body, 3, 1)) {
                        if (*state == 'f') {
                            lat.push_back(ms(e.at - t0));
                        }
                        got = true;
                        break;
                    }
                }
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    std::printf(
        "latency: %d fires, %zu arrived; polling pass %.1f ms; fire -> subscriber "
        "p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
        fires, lat.size(), passMs, percentile(lat, 50), percentile(lat, 99), percentile(lat, 100));
    site.monitor->send("quit");
    site.monitor->wait(10s);
}

// Needs at least one site, because the step divides by the count and the monitor's CPU time is
// read from the first site.
void scale(const std::string& folder, int count, int seconds) {
    BrokerProcess broker(folder);
    Subscriber subscriber(broker.port);
    std::vector<std::unique_ptr<Site>> sites;
    for (int i = 0; i < count; ++i) {
        sites.push_back(std::make_unique<Site>("s" + std::to_string(i), folder, broker.port));
    }
    for (auto& s : sites) {
        s->sim.waitForQueries(3, 3, 60s);
    }
    // A fixed seed, so runs with the same number of sites draw the same sequence of changes.
    std::mt19937 random(42);
    const char* states[] = {"norm", "fire", "attention", "break", "triggered"};
    std::map<std::pair<std::string, int>, Clock::time_point> pending;  // (site, loop key)
    std::map<std::pair<std::string, int>, std::string> lastState;
    std::vector<double> lat;
    // Index of the first event not yet looked at; collect moves it on by one for each event it
    // takes.
    std::size_t seen = subscriber.count();
    const double broker0 = cpuSeconds(broker.pid);
    const double monitor0 = cpuSeconds(sites[0]->monitor->pid());
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    int changes = 0;
    // Matches new loop events with the changes still waiting and removes each match, so a change
    // is timed once. Events without a waiting change, such as those from before the run, add
    // nothing.
    auto collect = [&] {
        for (const auto& e : subscriber.since(seen)) {
            ++seen;
            if (!e.body.is_object() || e.body["kind"] != "loop") {
                continue;
            }
            // Device 3, loop 2 becomes 32, the same key the sending side builds.
            const int key = e.body["address"].get<int>() * 10 + e.body["number"].get<int>();
            const auto it = pending.find({e.site, key});
            if (it != pending.end()) {
                lat.push_back(ms(e.at - it->second));
                pending.erase(it);
            }
        }
    };
    // Each site about once a second, spread over the second.
    const auto step = std::chrono::microseconds(1000000 / count);
    auto next = Clock::now();
    while (Clock::now() < end) {
        for (auto& s : sites) {
            const int address = 1 + static_cast<int>(random() % 3);
            const int loop = 1 + static_cast<int>(random() % 2);
            const char* state = states[random() % 5];
            const auto key = std::make_pair(s->name, address * 10 + loop);
            // A state equal to the last gives no event; only changes are timed.
            std::string& last = lastState[key];
            // A loop not touched before counts as norm, so a first "norm" isn't taken for a
            // change.
            if (last.empty()) {
                last = "norm";
            }
            s->sim.execute("set " + std::to_string(address) + " loop" + std::to_string(loop) + "=" +
                           state);
            if (last != state) {
                pending[key] = Clock::now();
                ++changes;
                last = state;
            }
            next += step;
            // Waits for a point on a fixed timetable rather than for a length of time, so the time
            // spent in commands and collect doesn't slow the rate.
            std::this_thread::sleep_until(next);
            collect();
        }
    }
    // Read before the monitors are told to quit: their shutdown stays out of the figures, and a
    // process that has ended would read as 0.
    const double brokerCpu = cpuSeconds(broker.pid) - broker0;
    const double monitorCpu = cpuSeconds(sites[0]->monitor->pid()) - monitor0;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& s : sites) {
        s->monitor->send("quit");
    }
    for (auto& s : sites) {
        s->monitor->wait(30s);
    }
    // Time for the last messages to pass from the broker to the subscriber before the books are
    // closed.
    std::this_thread::sleep_for(2s);
    collect();
    // Lost: journaled by a monitor, never on the broker.
    std::map<std::string, std::set<long long>> received;
    for (const auto& e : subscriber.since(0)) {
        if (e.body.is_object() && e.body["id"].is_number()) {
            received[e.site].insert(e.body["id"].get<long long>());
        }
    }
    std::size_t journaled = 0;
    std::size_t lost = 0;
    for (auto& s : sites) {
        for (long long id : s->journaled()) {
            ++journaled;
            // A site with no received events gets an empty set here, so all its journaled events
            // count as lost.
            lost += received[s->name].count(id) == 0;
        }
    }
    std::printf(
        "scale: %d sites, %.0f s, %d changes, %zu events journaled, %zu lost; "
        "change -> subscriber p50 %.1f ms, p99 %.1f ms; broker CPU %.1f %%, one "
        "monitor CPU %.1f %%\n",
        count, wall, changes, journaled, lost, percentile(lat, 50), percentile(lat, 99),
        100 * brokerCpu / wall, 100 * monitorCpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
    int fires = 100;
    std::vector<int> siteCounts;
    int seconds = 600;
    command_line::CommandLine line("mqtt_bench", "Latency and scale of the MQTT gateway.", 1);
    CLI::App& app = line.app();
    app.add_option("--fires", fires, "fires to time (100)");
    app.add_option("--sites", siteCounts, "site counts of the scale runs (10 30)");
    app.add_option("--seconds", seconds, "length of each scale run (600)");
    if (const auto status = line.parse(argc, argv, std::cout, std::cerr)) {
        return *status;
    }
    if (siteCounts.empty()) {
        siteCounts = {10, 30};
    }
    // Writing to a monitor that has already ended then fails with an error instead of killing the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char name[] = "/tmp/mqtt-bench-XXXXXX";
    if (!::mkdtemp(name)) {
        return 1;
    }
    const std::string folder = name;
    if (fires > 0) {
        latency(folder, fires);
    }
    for (int count : siteCounts) {
        // Sites are named from s0 in each run, so every site count needs a folder of its own to
        // keep the journals apart.
        const std::string runFolder = folder + "/" + std::to_string(count);
        std::filesystem::create_directories(runFolder);
        scale(runFolder, count, seconds);
    }
    std::error_code ignored;
    // The error code form doesn't throw, so a failed clean-up doesn't spoil a finished run.
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
