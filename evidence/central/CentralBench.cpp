// The central console at the size of a control room: N sites of 64 devices each, played by
// kestrava-sites onto a Mosquitto of its own with the README's control-room settings, and the
// real console window (offscreen, at its defaults) in this process. Then the console as a
// program of its own, killed with -9 in a busy run and started again, and its journal compared
// with what the sites published.
//
// A change is timed from when the broker had it: an extra subscriber here stamps every event on
// arrival, on the same clock as the window's models, whose signals stamp the moment a site's
// fire is listed. The broker hands an event to both at about the same time, so the figure leaves
// out the broker's own share, and may come out a little below zero when the console was served
// first.

#include <fcntl.h>
#include <mosquitto.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AlarmListModel.h"
#include "AlarmSound.h"
#include "BrokerSupport.h"
#include "CentralSettings.h"
#include "CentralWindow.h"
#include "SiteListModel.h"
#include "command_line/CommandLine.h"

// Runs the console against many simulated sites in two parts, each with its own broker, folder and
// sites process. The first part keeps the window in this process and takes its times from signals
// of the window's models, matched by site and event id with the stamps of a separate subscriber.
// The second runs the console as a child process, kills it, starts it again on the same journal
// and compares that journal with the sites' output file. Waiting in either part spins the Qt event
// loop, without which the window would stand still. Helper threads read the child's errors,
// receive MQTT messages and count journal rows, and hand over their results under locks.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using mqtt_gateway::testing::Broker;

// Goes to the sites program as its device count and is also what a site must reach to count as
// listed, so both must come from here.
constexpr int kDevices = 64;

// The README's settings for a control room of up to a thousand sites.
const char* const kControlRoom =
    "allow_anonymous true\n"
    "max_queued_messages 200000\n"
    "persistent_client_expiration 14d\n";

// Signed: a `to` earlier than `from` gives a negative number, which the latencies may contain.
double msSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// `p` is a fraction, and the nearest rank is taken: with 100 values, 0.99 * 99 + 0.5 is 98.51, so
// index 98, the second largest. The list must not be empty, since size() - 1 would wrap round;
// printLatencies returns before that can happen.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// `expected` is the number of measurements tried, so the line shows how many are missing from the
// percentiles.
void printLatencies(const char* what, const std::vector<double>& ms, std::size_t expected) {
    if (ms.empty()) {
        std::printf("%s: none measured of %zu\n", what, expected);
        return;
    }
    std::printf("%s: p50 %.1f ms, p99 %.1f ms, max %.1f ms, min %.1f ms (%zu of %zu)\n", what,
                percentile(ms, 0.5), percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()),
                *std::min_element(ms.begin(), ms.end()), ms.size(), expected);
    // Shows each result at once even when the output goes to a file, as a full run can take many
    // minutes.
    std::fflush(stdout);
}

// This process's CPU seconds, every thread, user and system.
double cpuSeconds() {
    // The entry covers the whole process, so the stamping subscriber's thread and the benchmark's
    // own waiting are part of the console's figure.
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command's name may hold spaces; the fields are counted after its closing bracket.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    // The first field after the bracket is number 3, which puts user time at 14 and system time at
    // 15; nothing after that is needed.
    for (int n = 3; rest >> field; ++n) {
        if (n == 14) {
            utime = std::stod(field);
        } else if (n == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// VmRSS or VmHWM of this process, kB.
long statusKb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the match, so a longer key with the same beginning isn't taken for
        // this one.
        if (line.rfind(key + ":", 0) == 0) {
            // stol skips the blanks before the number and stops at the unit behind it.
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// Spins the event loop until `done` holds, for at most `limitMs`.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
    // Must run on the thread of the Qt application, because the models change only while its
    // events are handled. The condition is tested before the limit, so one that already holds
    // succeeds at once.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > limitMs) {
            return false;
        }
        QEventLoop loop;
        // Each round handles events for about 20 ms before the next test. What needs a finer time
        // is therefore stamped in a signal handler and not after this returns.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Unlike a plain sleep this keeps the window's timers and signals running while the time passes.
void pause(int ms) {
    waitUntil([] { return false; }, ms);
}

// A program of ours in a process of its own: its standard input ours to write, its standard
// error read line by line, its standard output to a file.
class Child {
public:
    // `background`: at the scheduler's idle class. The sites stand for a thousand other
    // machines; here they share two cores with the console, and at normal priority their
    // thousand threads would take the console's share of them, so that the figures measured
    // the simulator's load rather than the console.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
          const std::string& outFile, bool pipes, bool background = false) {
        // The pointers lead into the caller's strings, which live until the constructor returns
        // and so through the spawn.
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            envText.emplace_back(*e);
        }
        envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
        // Collected only after the last string has been added, since a growing vector moves its
        // strings and would leave these pointers hanging.
        std::vector<char*> envp;
        for (std::string& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int in[2] = {-1, -1};
        int err[2] = {-1, -1};
        if (pipes) {
            // Close-on-exec keeps our ends of the pipes out of this child and any other; the
            // copies dup2 makes at 0 and 2 lose the flag and stay open. Were a write end to leak,
            // its reader would never see the end of the stream.
            if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
                throw std::runtime_error("no pipe");
            }
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, (outFile + ".stderr").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // posix_spawn returns its error number instead of setting errno, so it is kept for the
        // check further down.
        int spawned = 0;
        const auto spawn = [&] {
            spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        };
        if (background) {
            // posix_spawn takes no idle class; a child inherits its spawning thread's, so a
            // thread of its own takes it and spawns.
            std::thread([&] {
                // The idle class accepts priority 0 only. On Linux the call with 0 changes just
                // the calling thread, so the benchmark's other threads keep their class. The join
                // makes sure that the process id and the result are written before they are read.
                const sched_param none{};
                ::sched_setscheduler(0, SCHED_IDLE, &none);
                spawn();
            }).join();
        } else {
            spawn();
        }
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies now. If the write end of the error pipe stayed open here,
        // readErrors would wait for ever after the child's end.
        if (pipes) {
            ::close(in[0]);
            ::close(err[1]);
            input = in[1];
            errors = err[0];
        }
        if (spawned != 0) {
            pid = -1;
            throw std::runtime_error("could not start " + args[0]);
        }
        // The reader starts only after the spawn is known to have worked: an exception from the
        // constructor with a running thread in the member would end the whole program.
        if (pipes) {
            reader = std::thread([this] { readErrors(); });
        }
    }
    // The order matters. Killing the child closes its end of the error pipe, which lets the reader
    // finish; the descriptor is closed only after the join, so the reader never reads from a
    // number that has been closed or given out again. After a successful wait the pid is -1 and no
    // signal is sent.
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (input >= 0) {
            ::close(input);
        }
        if (reader.joinable()) {
            reader.join();
        }
        if (errors >= 0) {
            ::close(errors);
        }
    }

    // Needs a child started with pipes; without them the descriptor is -1 and the write is
    // reported as failed.
    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            std::fprintf(stderr, "kestrava-central-bench: could not send \"%s\"\n", line.c_str());
        }
    }

    // Waits for a line of its standard error that starts with `prefix`; the line, or none.
    std::optional<std::string> waitLine(const std::string& prefix, int limitMs) {
        std::unique_lock<std::mutex> lock(mutex);
        std::optional<std::string> found;
        changed.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
            // Looks only at lines after the last match. With "a", "ready", "b" a search for
            // "ready" moves `seen` to 2, so neither "a" nor that "ready" is found by a later call.
            // Without a match `seen` stays where it is.
            for (std::size_t i = seen; i < lines.size(); ++i) {
                if (lines[i].rfind(prefix, 0) == 0) {
                    found = lines[i];
                    seen = i + 1;
                    return true;
                }
            }
            // Once the child has closed its standard error no further line can come, so the wait
            // ends early and gives none.
            return closed;
        });
        return found;
    }

    void signal(int number) {
        if (pid > 0) {
            ::kill(pid, number);
        }
    }
    // Its exit status, or -1 when it did not end within `limitMs`.
    int wait(int limitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        // Asks every 20 ms without blocking, so that the limit can be kept. The result is the
        // status as waitpid encodes it: an exit code of 3 comes back as 768.
        while (pid > 0) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // Marks the child as reaped. Its number may be given to another process from now
                // on, so signal and the destructor must leave it alone.
                pid = -1;
                return status;
            }
            if (Clock::now() > deadline) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Already reaped by an earlier call, whose status is not kept.
        return 0;
    }

private:
    // Runs on the reader thread until the pipe ends. A read may stop in the middle of a line, so
    // the rest waits in `pending` for the next one; text without a final newline never becomes a
    // line.
    void readErrors() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(errors, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex);
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
                changed.notify_all();
            }
        }
        // Wakes a waiting waitLine, which would otherwise sleep out its full limit for a child
        // that has ended.
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        changed.notify_all();
    }

    pid_t pid = -1;
    int input = -1;
    int errors = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    // Index of the first line waitLine has not yet passed; like `lines` and `closed` it is used
    // under the mutex.
    std::size_t seen = 0;
    bool closed = false;
};

using EventKey = std::pair<std::string, std::int64_t>;  // site, the site's journal id

// Stamps every site event the broker hands it with the moment it came.
class Stamper {
public:
    // Only sets things up; the connection is made on the library's thread, and `subscribed` tells
    // when the broker has confirmed the subscription.
    explicit Stamper(int port) {
        mosquitto_lib_init();
        mosq = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Subscribing on connection, and not once after the start, renews the subscription after a
        // reconnect, because a clean session doesn't keep it.
        mosquitto_connect_callback_set(mosq, [](mosquitto* m, void*, int rc) {
            if (rc == 0) {
                mosquitto_subscribe(m, nullptr, "kestrava/+/events", 1);
            }
        });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<Stamper*>(self)->subscribed = true;
        });
        mosquitto_message_callback_set(
            mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
                // Taken first, so the parsing and the wait for the lock stay out of the stamp.
                const Clock::time_point now = Clock::now();
                const std::string topic = m->topic;
                // The site stands between "kestrava/" and "/events": a topic of 18 characters,
                // less 9 and 7, leaves 2, as in "kestrava/s7/events".
                const std::string site =
                    topic.substr(9, topic.size() - 9 - std::string("/events").size());
                const auto j = nlohmann::json::parse(
                    static_cast<const char*>(m->payload),
                    static_cast<const char*>(m->payload) + m->payloadlen, nullptr, false);
                // The key must be known to exist before it is read, since `j` is constant and the
                // lookup of a missing key is not defined there.
                if (!j.is_object() || !j.contains("id") || !j["id"].is_number_integer()) {
                    return;
                }
                auto* s = static_cast<Stamper*>(self);
                std::lock_guard<std::mutex> lock(s->mutex);
                // emplace leaves an existing entry alone, so when QoS 1 delivers an event twice
                // the first arrival counts.
                s->stamps.emplace(EventKey{site, j["id"].get<std::int64_t>()}, now);
            });
        mosquitto_connect_async(mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(mosq);
    }
    ~Stamper() {
        // Lets the network loop end, so that the unforced stop can join its thread before the
        // object it calls into goes away.
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    }

    // Gives a copy, as the network thread may be adding entries meanwhile. None means the event
    // hasn't come, or not yet.
    std::optional<Clock::time_point> stamp(const EventKey& key) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto at = stamps.find(key);
        if (at == stamps.end()) {
            return std::nullopt;
        }
        return at->second;
    }

    // Set on the network thread and polled from the Qt thread, hence atomic.
    std::atomic<bool> subscribed{false};

private:
    mosquitto* mosq = nullptr;
    std::mutex mutex;
    std::map<EventKey, Clock::time_point> stamps;
};

// Stands in for the speaker and reports every sound as played, so alarms run their usual course
// without audio hardware.
class SilentOutput : public AlarmSoundOutput {
public:
    bool play(alarms::AlarmClass) override { return true; }
    void stop() override {}
};

// Counts the rows of a journal's site events every 50 ms on a thread of its own.
class RowCounter {
public:
    explicit RowCounter(std::string path) : path(std::move(path)) {
        // Started in the body and not in the initializer list, because the mutex and the samples
        // are declared after the thread and must exist before it runs.
        worker = std::thread([this] { run(); });
    }
    ~RowCounter() {
        // The thread notices the flag between two samples; joining it here keeps it from using
        // members that are being destroyed.
        stopping = true;
        worker.join();
    }
    // The burst's rows and their rate: from the last sample before the first new row to the
    // first sample holding `rows` more than at the start.
    std::pair<std::int64_t, double> rate(std::int64_t rows) {
        std::lock_guard<std::mutex> lock(mutex);
        if (samples.size() < 2) {
            return {0, 0};
        }
        // For counts of 100, 100, 130, 180, 200 and `rows` of 80, the start is the second sample
        // and the end the fourth: 80 rows in two steps of about 50 ms, some 800 a second.
        const std::int64_t first = samples.front().second;
        std::size_t start = 0;
        while (start + 1 < samples.size() && samples[start + 1].second == first) {
            ++start;
        }
        std::size_t end = start;
        // Stops at the last sample when the target is never reached, so the result then covers
        // what was written up to that point.
        while (end + 1 < samples.size() && samples[end].second < first + rows) {
            ++end;
        }
        const std::int64_t written = samples[end].second - first;
        const double seconds = msSince(samples[start].first, samples[end].first) / 1000.0;
        // If no row was added, start and end are the same sample and the rate is given as 0
        // instead of dividing by zero.
        return {written, seconds > 0 ? static_cast<double>(written) / seconds : 0};
    }

private:
    void run() {
        while (!stopping) {
            try {
                // Read-only, so this never creates the journal itself; until the console has made
                // the file and its table, the attempt throws and is repeated.
                SQLite::Database db(path, SQLite::OPEN_READONLY);
                db.exec("PRAGMA busy_timeout = 1000");
                SQLite::Statement count(
                    db, "SELECT count(*) FROM events WHERE site_event_id IS NOT NULL");
                while (!stopping) {
                    // Makes the prepared query ready to run again, so it needn't be compiled for
                    // each sample.
                    count.reset();
                    count.executeStep();
                    const std::int64_t n = count.getColumn(0).getInt64();
                    {
                        // Held only for the append: a slow query then never blocks a call of rate.
                        std::lock_guard<std::mutex> lock(mutex);
                        samples.emplace_back(Clock::now(), n);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            } catch (const std::exception&) {
                // Not made yet, or busy: the next sample tries again.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }

    std::string path;
    std::atomic<bool> stopping{false};
    std::thread worker;
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::int64_t>> samples;
};

// The longest gap between the ticks of a 10 ms timer of the window's event loop.
class StallMeter : public QObject {
public:
    StallMeter() {
        // Qt's default timer may shift its ticks to save wake-ups, which would show up here as
        // small stalls.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            const Clock::time_point now = Clock::now();
            // The tick can only be handled when the event loop is free: a handler that takes 80 ms
            // shows as a gap of at least 80. Without any stall the figure stays near 10.
            longest = std::max(longest, msSince(last, now));
            last = now;
        });
        restart();
        timer.start();
    }
    // Starts a new measurement; the time since the last tick is dropped with the old maximum.
    void restart() {
        last = Clock::now();
        longest = 0;
    }
    // Includes the gap still open, so a stall that ends just before this call is counted even
    // though its tick has not been handled.
    double longestMs() const { return std::max(longest, msSince(last, Clock::now())); }

private:
    QTimer timer;
    Clock::time_point last;
    double longest = 0;
};

struct Options {
    int sites = 100;
    // Random changes a second over all sites in the window's part; busyRate takes its place in the
    // part with the kill.
    double rate = 1;
    double busyRate = 200;
    int trials = 100;
    bool skipKill = false;
    // Seeds both the sites program and the choice of sites for the single fires, so a run can be
    // repeated with the same choices.
    unsigned sequence = 20261216;
    std::string sitesProgram;
    std::string consoleProgram;
};

// The sites' journals on a memory file system where there is one: in a control room each site
// writes on a disk of its own, and a thousand of them here would take the console's disk.
std::unique_ptr<QTemporaryDir> sitesJournalFolder() {
    // The folder is deleted with the returned object, so the caller keeps it for as long as the
    // sites write there.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        return std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/kestrava-sites-XXXXXX"));
    }
    return std::make_unique<QTemporaryDir>();
}

std::vector<std::string> sitesArgs(const Options& o, int port, double rate,
                                   const std::string& folder, const std::string& out) {
    char rateText[32];
    // %g writes 200 as "200" and 0.5 as "0.5", without the row of zeros to_string would add.
    std::snprintf(rateText, sizeof rateText, "%g", rate);
    return {o.sitesProgram,
            "--mqtt",
            "mqtt://127.0.0.1:" + std::to_string(port),
            "--sites",
            std::to_string(o.sites),
            "--devices",
            std::to_string(kDevices),
            "--rate",
            rateText,
            "--sequence",
            std::to_string(o.sequence),
            "--journal-dir",
            folder,
            "--out",
            out};
}

// A generous limit for what grows with the number of sites.
int scaledMs(const Options& o, int baseMs, int perSiteMs) {
    // With 100 sites, 30000 and 300 give 60000 ms. Even at the 9999 sites the command line allows,
    // the limits used here fit an int.
    return baseMs + o.sites * perSiteMs;
}

// 1-5: the console window in this process.
int measureWindow(const Options& o, const QString& folder) {
    const std::unique_ptr<QTemporaryDir> journals = sitesJournalFolder();
    const std::string sitesFolder = journals->path().toStdString();
    Broker broker(folder.toStdString(), kControlRoom);
    Stamper stamper(broker.port);
    // The sites start only after this, so no event of theirs can pass before somebody stamps it.
    if (!waitUntil([&] { return stamper.subscribed.load(); }, 10000)) {
        std::fprintf(stderr, "kestrava-central-bench: the stamping subscriber did not subscribe\n");
        return 1;
    }
    const std::string out = folder.toStdString() + "/out.jsonl";
    Child sites(sitesArgs(o, broker.port, o.rate, sitesFolder, out), {}, out, true, true);
    if (!sites.waitLine("kestrava-sites: ready", scaledMs(o, 30000, 300))) {
        std::fprintf(stderr, "kestrava-central-bench: kestrava-sites was not ready\n");
        return 1;
    }
    std::printf("sites: %d of %d devices, ready on the broker (their journals in %s)\n", o.sites,
                kDevices, sitesFolder.c_str());
    std::fflush(stdout);

    CentralSettings settings;
    settings.url = "mqtt://127.0.0.1:" + std::to_string(broker.port);
    const QString journalPath = folder + "/central.sqlite";
    auto window =
        std::make_unique<CentralWindow>(settings, std::make_unique<SilentOutput>(), journalPath);
    auto* siteModel = window->findChild<SiteListModel*>();
    auto* alarmModel = window->findChild<AlarmListModel*>();
    // The window's own action, looked up by object name; triggering it acknowledges alarms the way
    // an operator would.
    auto* acknowledge = window->findChild<QAction*>(QStringLiteral("acknowledge"));
    StallMeter stalls;

    // 1. Every site listed with its devices' states.
    std::optional<Clock::time_point> allListed;
    // Called from the model's signals, so the moment is exact and not rounded to the 20 ms rounds
    // of waitUntil. After the first success it returns at once.
    auto checkListed = [&] {
        if (allListed || siteModel->rowCount() < o.sites) {
            return;
        }
        for (int row = 0; row < siteModel->rowCount(); ++row) {
            const central::Site& s = siteModel->siteAt(row);
            // A row alone isn't enough: the site must be online and all its devices known, or the
            // console would count as ready with half its picture.
            if (!s.online || static_cast<int>(s.devices.size()) < kDevices) {
                return;
            }
        }
        allListed = Clock::now();
    };
    QObject::connect(siteModel, &QAbstractItemModel::layoutChanged, checkListed);
    QObject::connect(siteModel, &QAbstractItemModel::modelReset, checkListed);
    QObject::connect(siteModel, &QAbstractItemModel::rowsInserted, checkListed);
    QObject::connect(siteModel, &QAbstractItemModel::dataChanged, checkListed);

    // 2. When each site's fire is first in the alarm list, with the event that raised it.
    struct Listed {
        std::int64_t eventId = 0;
        Clock::time_point at;
    };
    std::map<std::string, Listed> fireListed;
    // Keeps checkAlarms idle outside the measured stretches, so that fires from random changes are
    // not recorded between them.
    bool watching = false;
    auto checkAlarms = [&] {
        if (!watching) {
            return;
        }
        // One moment for all rows of this signal, since they became visible together.
        const Clock::time_point now = Clock::now();
        for (int row = 0; row < alarmModel->rowCount(); ++row) {
            const alarms::ActiveAlarm& a = alarmModel->alarmAt(row);
            if (a.alarmClass == alarms::AlarmClass::Fire && a.event.siteEventId) {
                // emplace keeps the first sighting; later signals go over the same rows again and
                // must not move the time. The event id is what ties the row to the broker's stamp.
                fireListed.emplace(alarmModel->siteAt(row), Listed{*a.event.siteEventId, now});
            }
        }
    };
    QObject::connect(alarmModel, &QAbstractItemModel::modelReset, checkAlarms);
    QObject::connect(alarmModel, &QAbstractItemModel::rowsInserted, checkAlarms);
    QObject::connect(alarmModel, &QAbstractItemModel::dataChanged, checkAlarms);
    QObject::connect(alarmModel, &QAbstractItemModel::layoutChanged, checkAlarms);
    // Joins the two sides: the listing time from the model and the arrival stamp for the same site
    // and event id. Sites outside `of` are passed over, and a listed fire without a stamp is
    // counted instead of timed.
    auto latencies = [&](const std::set<std::string>& of, std::size_t* unstamped) {
        std::vector<double> ms;
        for (const auto& [site, listed] : fireListed) {
            if (of.count(site) == 0) {
                continue;
            }
            if (const auto stamp = stamper.stamp({site, listed.eventId})) {
                ms.push_back(msSince(*stamp, listed.at));
            } else {
                ++*unstamped;
            }
        }
        return ms;
    };
    // Counts fire rows; an empty name means every site. With activeOnly, fires that have ended but
    // still stand in the list are left out, which is how the steps below tell "ended" from "gone".
    auto fireRows = [&](const std::string& site, bool activeOnly) {
        int n = 0;
        for (int row = 0; row < alarmModel->rowCount(); ++row) {
            const alarms::ActiveAlarm& a = alarmModel->alarmAt(row);
            if (a.alarmClass == alarms::AlarmClass::Fire &&
                (site.empty() || alarmModel->siteAt(row) == site) && (!activeOnly || a.active)) {
                ++n;
            }
        }
        return n;
    };

    const Clock::time_point started = Clock::now();
    // Building the window and its models is left out of the stall figure; it covers only the time
    // from startUp on.
    stalls.restart();
    window->startUp();
    if (!waitUntil([&] { return allListed.has_value(); }, scaledMs(o, 60000, 200))) {
        std::printf("1. listed: not every site within the limit (%d rows)\n",
                    siteModel->rowCount());
        return 1;
    }
    std::printf(
        "1. every site listed with its state: %.0f ms after the console's start "
        "(longest stall of the event loop meanwhile %.0f ms)\n",
        msSince(started, *allListed), stalls.longestMs());
    std::fflush(stdout);

    // 3. Idle.
    pause(2000);
    {
        // The two seconds before this let the work of the first listing die down, so the ten that
        // follow show the console at rest.
        const double cpu0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        stalls.restart();
        pause(10000);
        const double seconds = msSince(t0, Clock::now()) / 1000.0;
        std::printf(
            "3. idle %.1f s: CPU %.1f %% of one core, VmRSS %ld kB, VmHWM %ld kB, longest "
            "stall %.0f ms\n",
            seconds, 100.0 * (cpuSeconds() - cpu0) / seconds, statusKb("VmRSS"), statusKb("VmHWM"),
            stalls.longestMs());
        std::fflush(stdout);
    }

    // 2-5. The burst: every site reports a fire at once.
    std::set<std::string> unlisted;
    // A random change may have put a site on fire already, and its new fire could not be told from
    // the old one. Only sites without any fire row are waited for and timed.
    for (int row = 0; row < siteModel->rowCount(); ++row) {
        if (fireRows(siteModel->siteAt(row).name, false) == 0) {
            unlisted.insert(siteModel->siteAt(row).name);
        }
    }
    {
        // Lives just for this block. The 300 ms after it give a few samples from before the burst,
        // which rate needs as its baseline.
        RowCounter rows(journalPath.toStdString());
        pause(300);
        // Emptied before watching is switched on, or an old entry would block the new one, as
        // emplace never overwrites.
        fireListed.clear();
        watching = true;
        const double cpu0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        stalls.restart();
        sites.send("fire all");
        const bool all = waitUntil(
            [&] {
                // Done when each site of the set has its fire recorded by checkAlarms; an empty
                // set is done at once.
                return std::all_of(unlisted.begin(), unlisted.end(),
                                   [&](const std::string& s) { return fireListed.count(s) > 0; });
            },
            scaledMs(o, 30000, 100));
        const Clock::time_point t1 = Clock::now();
        const double seconds = msSince(t0, t1) / 1000.0;
        const double cpu = cpuSeconds() - cpu0;
        // Read before the pause below, so that it and the CPU time belong to the burst alone.
        const double stall = stalls.longestMs();
        // The rows still on their way.
        pause(2000);
        // By now the stamps are in as well: the console can be served before the stamping
        // subscriber, so looking them up right after the burst could miss some.
        std::size_t unstamped = 0;
        const std::vector<double> ms = latencies(unlisted, &unstamped);
        std::printf("burst: every site's fire listed %s in %.0f ms after \"fire all\"\n",
                    all ? "" : "(NOT all)", msSince(t0, t1));
        printLatencies("2. fire all, broker -> alarm list", ms, unlisted.size());
        if (unstamped > 0) {
            std::printf("   (%zu listed fires the stamping subscriber never saw)\n", unstamped);
        }
        std::printf("3. burst %.0f ms: CPU %.1f %% of one core, VmRSS %ld kB, VmHWM %ld kB\n",
                    seconds * 1000.0, 100.0 * cpu / seconds, statusKb("VmRSS"), statusKb("VmHWM"));
        // Every site adds at least one row for its fire, so the burst counts as written at the
        // first sample with that many new rows.
        const auto [count, perSecond] = rows.rate(static_cast<std::int64_t>(o.sites));
        std::printf(
            "4. central journal: %lld site events written in the burst (one fire a site, "
            "and the random changes meanwhile), %.0f rows/s\n",
            static_cast<long long>(count), perSecond);
        std::printf("5. longest stall of the window's event loop in the burst: %.0f ms\n", stall);
        std::fflush(stdout);
        watching = false;
    }

    // 2. One site at a time: back to norm and acknowledged first, so that its fire is new.
    sites.send("norm all");
    if (!waitUntil([&] { return fireRows("", true) == 0; }, scaledMs(o, 30000, 100))) {
        std::printf("the fires did not end after \"norm all\"\n");
        return 1;
    }
    // The fires have ended but their rows remain until they are acknowledged; only then does a new
    // fire appear as a new row.
    acknowledge->trigger();
    waitUntil([&] { return fireRows("", false) == 0; }, 30000);
    std::mt19937 random(o.sequence);
    std::vector<double> single;
    std::size_t unstamped = 0;
    int timedOut = 0;
    for (int trial = 0; trial < o.trials; ++trial) {
        const std::string site =
            siteModel
                ->siteAt(std::uniform_int_distribution<int>(0, siteModel->rowCount() - 1)(random))
                .name;
        // This site still shows a fire, perhaps from a random change. The trial isn't used up: the
        // counter goes back and another site is drawn after a short wait.
        if (fireRows(site, false) > 0) {
            --trial;
            pause(50);
            continue;
        }
        fireListed.clear();
        watching = true;
        sites.send("fire " + site);
        // A fire that isn't listed within 10 s has no entry, so it goes into `timedOut` and adds
        // nothing to the latencies.
        if (!waitUntil([&] { return fireListed.count(site) > 0; }, 10000)) {
            ++timedOut;
        }
        watching = false;
        const std::vector<double> ms = latencies({site}, &unstamped);
        single.insert(single.end(), ms.begin(), ms.end());
        // Puts the site back as it was: the fire ends, is acknowledged and leaves the list, in
        // that order, so that the site can be drawn again.
        sites.send("norm " + site);
        waitUntil([&] { return fireRows(site, true) == 0; }, 10000);
        acknowledge->trigger();
        waitUntil([&] { return fireRows(site, false) == 0; }, 10000);
    }
    printLatencies("2. one site's fire, broker -> alarm list", single,
                   static_cast<std::size_t>(o.trials));
    if (timedOut > 0 || unstamped > 0) {
        std::printf("   (%d not listed within 10 s, %zu never stamped)\n", timedOut, unstamped);
    }
    std::fflush(stdout);

    // The console goes first, while the sites still run and while the variables its models'
    // signals write to still exist.
    window.reset();
    sites.send("quit");
    // The sites get time to stop in good order, longer with more of them; the destructor would
    // simply kill the process.
    sites.waitLine("kestrava-sites: stopped", scaledMs(o, 10000, 20));
    sites.wait(10000);
    return 0;
}

// What one side holds: each (site, id) and how often.
std::map<EventKey, int> publishedEvents(const std::string& outFile) {
    std::map<EventKey, int> events;
    std::ifstream in(outFile);
    std::string line;
    while (std::getline(in, line)) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.contains("site") && j["site"].is_string() &&
            j.contains("site_event_id") && j["site_event_id"].is_number_integer()) {
            ++events[{j["site"].get<std::string>(), j["site_event_id"].get<std::int64_t>()}];
        }
    }
    return events;
}

// Throws when the journal can't be opened or read, so a caller that may come too early has to
// catch. A key held by two rows gets the count 2, which is how doubled events are found.
std::map<EventKey, int> journaledEvents(const std::string& path) {
    std::map<EventKey, int> events;
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    db.exec("PRAGMA busy_timeout = 5000");
    SQLite::Statement rows(
        db, "SELECT site, site_event_id FROM events WHERE site_event_id IS NOT NULL");
    while (rows.executeStep()) {
        ++events[{rows.getColumn(0).getString(), rows.getColumn(1).getInt64()}];
    }
    return events;
}

// Gives -1 while there is no readable journal, so a wait for more than 0 rows simply goes on.
std::int64_t journaledCount(const std::string& path) {
    try {
        SQLite::Database db(path, SQLite::OPEN_READONLY);
        db.exec("PRAGMA busy_timeout = 1000");
        SQLite::Statement count(db, "SELECT count(*) FROM events WHERE site_event_id IS NOT NULL");
        count.executeStep();
        return count.getColumn(0).getInt64();
    } catch (const std::exception&) {
        return -1;
    }
}

// 6. The console program killed with -9 in a busy run and started again.
int measureKill(const Options& o, const QString& folder) {
    const std::string base = folder.toStdString();
    const std::unique_ptr<QTemporaryDir> journals = sitesJournalFolder();
    const std::string sitesFolder = journals->path().toStdString();
    QDir().mkpath(folder + "/data");
    QDir().mkpath(folder + "/config");
    Broker broker(base, kControlRoom);
    const std::string out = base + "/out.jsonl";
    // The console at its defaults, with its settings and journal in folders of this run. It
    // comes first, so that its session on the broker holds every event the sites publish.
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + base + "/data",
                                          "XDG_CONFIG_HOME=" + base + "/config",
                                          "QT_QPA_PLATFORM=offscreen"};
    const std::vector<std::string> args = {o.consoleProgram, "--central",
                                           "mqtt://127.0.0.1:" + std::to_string(broker.port)};
    // Has to match the place the console chooses below its data folder; with another path the
    // count stays at -1 and the run gives up.
    const std::string journal = base + "/data/Brennor/Kestrava/central.sqlite";
    auto console = std::make_unique<Child>(args, env, base + "/console1.out", false);
    // Leaves the console time to connect and open its session before the first site publishes.
    pause(3000);
    Child sites(sitesArgs(o, broker.port, o.busyRate, sitesFolder, out), {}, out, true, true);
    if (!sites.waitLine("kestrava-sites: ready", scaledMs(o, 30000, 300))) {
        std::fprintf(stderr, "kestrava-central-bench: kestrava-sites was not ready\n");
        return 1;
    }
    auto recorded = [&] { return journaledCount(journal); };
    // The kill should hit a console that is writing, so the run goes on only once rows have
    // reached the journal.
    if (!waitUntil([&] { return recorded() > 0; }, scaledMs(o, 60000, 100))) {
        std::fprintf(stderr, "kestrava-central-bench: the console recorded nothing\n");
        return 1;
    }
    pause(3000);
    sites.send("fire all");
    // One second into the burst, so that events are still on their way between broker, console and
    // journal when the process dies.
    pause(1000);
    const std::int64_t before = recorded();
    // SIGKILL can't be caught: the console gets no chance to flush, close its journal or leave the
    // broker.
    console->signal(SIGKILL);
    // Reaps the old process, so the new one never shares the journal with it.
    console->wait(10000);
    std::printf(
        "6. console killed with -9 after %lld site events recorded, during \"fire all\" at "
        "%g random changes/s\n",
        static_cast<long long>(before), o.busyRate);
    std::fflush(stdout);
    // The sites go on publishing with no console there, which makes a gap the restarted one must
    // fill.
    pause(2000);
    const Clock::time_point restarted = Clock::now();
    // Same arguments and environment, so it finds the same journal; only the output file is new,
    // to keep what the first one printed.
    console = std::make_unique<Child>(args, env, base + "/console2.out", false);
    // The sites stay up until the console has everything they published: a gap is fetched
    // from a site's journal, which only a running site answers for.
    auto missing = [&]() -> std::size_t {
        // The published side is read first. An event written between the two reads can then only
        // be extra in the journal and is never taken for a missing one.
        const std::map<EventKey, int> published = publishedEvents(out);
        std::map<EventKey, int> journaled;
        try {
            journaled = journaledEvents(journal);
        } catch (const std::exception&) {
            // While the journal can't be read everything counts as missing, so the wait continues.
            return published.size();
        }
        std::size_t n = 0;
        for (const auto& p : published) {
            n += journaled.count(p.first) == 0 ? 1 : 0;
        }
        return n;
    };
    // Each look reads both sides whole, which takes a core at a thousand sites: a look every
    // 2 s leaves the console the machine.
    std::size_t stillMissing = 0;
    waitUntil(
        [&] {
            // The limit is checked only between looks, so the wait can run over it by one look and
            // its pause.
            stillMissing = missing();
            if (stillMissing > 0) {
                pause(2000);
            }
            return stillMissing == 0;
        },
        scaledMs(o, 60000, 240));
    std::printf("6. caught up %.1f s after the restart (%zu events still missing then)\n",
                msSince(restarted, Clock::now()) / 1000.0, stillMissing);
    // Only after the catch-up, or after its limit; the sites must then end before the final
    // comparison, so that the set of published events no longer grows.
    sites.send("quit");
    sites.waitLine("kestrava-sites: stopped", scaledMs(o, 10000, 20));
    sites.wait(30000);
    // The last events on their way.
    waitUntil(
        [&] {
            if (missing() == 0) {
                return true;
            }
            pause(2000);
            return false;
        },
        60000);
    // This time the console may shut down properly, so its last writes are in the journal before
    // that is read for the verdict.
    console->signal(SIGTERM);
    console->wait(10000);
    const std::map<EventKey, int> published = publishedEvents(out);
    const std::map<EventKey, int> journaled = journaledEvents(journal);
    std::int64_t lost = 0;
    std::int64_t doubled = 0;
    std::int64_t invented = 0;
    for (const auto& [key, n] : published) {
        if (journaled.count(key) == 0) {
            ++lost;
        }
    }
    for (const auto& [key, n] : journaled) {
        // A key found 3 times adds 2, one found once adds nothing.
        doubled += n - 1;
        if (published.count(key) == 0) {
            ++invented;
        }
    }
    std::printf(
        "6. after the restart: %zu events published, %zu journaled; lost %lld, doubled "
        "%lld, journaled but never published %lld\n",
        published.size(), journaled.size(), static_cast<long long>(lost),
        static_cast<long long>(doubled), static_cast<long long>(invented));
    std::fflush(stdout);
    // 3 means the journals differ; set-up failures return 1 and a missing program path 2, so a
    // script can tell them apart.
    return lost == 0 && doubled == 0 && invented == 0 ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its display platform when it is made. A
    // platform set by the caller is kept, for instance to watch the window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    Options o;
#ifdef KESTRAVA_SITES_PATH
    // Where the build gives no path it stays empty, and the check after parsing asks for the
    // option.
    o.sitesProgram = KESTRAVA_SITES_PATH;
#endif
    o.consoleProgram = KESTRAVA_APP_PATH;
    command_line::CommandLine line(
        "kestrava-central-bench",
        "The central console at many sites: kestrava-sites plays them onto a Mosquitto of its "
        "own;\n"
        "the console window (offscreen, at its defaults) lists them, raises their fires and\n"
        "journals their events; then the console program is killed with -9 in a busy run and\n"
        "started again, and its journal is compared with what the sites published.",
        2);
    line.app()
        .add_option("--sites", o.sites, "sites, of 64 devices each (100)")
        ->type_name("N")
        ->check(command_line::number([](double n) { return n >= 1 && n <= 9999; },
                                     "a number from 1 to 9999"));
    line.app()
        .add_option("--rate", o.rate,
                    "random changes per second over all sites while the window is measured (1)")
        ->type_name("R")
        ->check(command_line::number([](double n) { return n >= 0; }, "a number from 0"));
    line.app()
        .add_option("--busy-rate", o.busyRate,
                    "random changes per second over all sites in the run that is killed (200)")
        ->type_name("R")
        ->check(command_line::number([](double n) { return n >= 0; }, "a number from 0"));
    line.app()
        .add_option("--trials", o.trials, "single sites' fires timed (100)")
        ->type_name("N")
        ->check(command_line::number([](double n) { return n >= 0; }, "a number from 0"));
    line.app().add_flag("--skip-kill", o.skipKill, "leave out the console killed with -9");
    line.app()
        .add_option("--sites-program", o.sitesProgram, "kestrava-sites to run")
        ->type_name("PATH");
    line.app()
        .add_option("--console-program", o.consoleProgram, "kestrava to run")
        ->type_name("PATH");
    // A value here means the command line has already decided the outcome, so nothing is started.
    if (const std::optional<int> status = line.parse(argc, argv)) {
        return *status;
    }
    if (o.sitesProgram.empty()) {
        std::fprintf(stderr, "kestrava-central-bench: give --sites-program\n");
        return 2;
    }
    // Both parts start a broker of their own, so without the program there is nothing to measure.
    if (!mqtt_gateway::testing::hasProgram("mosquitto")) {
        std::fprintf(stderr, "kestrava-central-bench: mosquitto is not installed\n");
        return 1;
    }
    // Standard paths and settings of this process go to test and temporary places, so the window
    // neither reads nor changes the user's own. It has to be done before the first QSettings
    // object is made, as setPath has no effect on existing ones.
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    std::printf("kestrava-central-bench: %d sites of %d devices, %u cores online\n", o.sites,
                kDevices, std::thread::hardware_concurrency());
    QTemporaryDir windowFolder;
    int status = measureWindow(o, windowFolder.path());
    // The second part runs only if the first succeeded, and in a new folder, so its output file
    // and journal start empty.
    if (status == 0 && !o.skipKill) {
        QTemporaryDir killFolder;
        status = measureKill(o, killFolder.path());
    }
    return status;
}
