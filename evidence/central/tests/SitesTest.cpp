// kestrava-sites against Debian's mosquitto on a loopback port: what it says it published is
// what the broker carried, once each and in order, a site obeys a reset, and a killed site
// leaves by its last will.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "BrokerSupport.h"
#include "RunProgram.h"

namespace {

using mqtt_gateway::testing::Broker;
using mqtt_gateway::testing::Client;
using mqtt_gateway::testing::hasProgram;
using mqtt_gateway::testing::lastOn;
using mqtt_gateway::testing::Received;

// A folder of its own, removed however the test ends.
struct TempFolder {
    TempFolder() {
        char name[] = "/tmp/kestrava-sites-test-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

// The program with a pipe to its stdin and its stderr's lines kept.
class Sites {
public:
    explicit Sites(const std::vector<std::string>& args) {
        int in[2];
        int err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        std::vector<std::string> all{KESTRAVA_SITES_PATH};
        all.insert(all.end(), args.begin(), args.end());
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(err[1], 2);
            std::vector<char*> argv;
            for (std::string& a : all) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(err[1]);
        input = in[1];
        reader = std::thread([this, fd = err[0]] {
            std::string pending;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
                std::size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    std::lock_guard<std::mutex> lock(mutex);
                    lines.push_back(pending.substr(0, end));
                    pending.erase(0, end + 1);
                    changed.notify_all();
                }
            }
            ::close(fd);
        });
    }
    ~Sites() {
        if (input >= 0) {
            ::close(input);
        }
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        reader.join();
    }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Until the program has said `status` (after "kestrava-sites: ").
    bool said(const std::string& status) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(15), [&] {
            for (const std::string& l : lines) {
                if (l == "kestrava-sites: " + status) {
                    return true;
                }
            }
            return false;
        });
    }

    // Closes stdin, which stops it as quit does, and waits for its exit status.
    int finish() {
        ::close(input);
        input = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string everything() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        for (const std::string& l : lines) {
            all += l + "\n";
        }
        return all;
    }

private:
    pid_t pid = -1;
    int input = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
};

using Ids = std::map<std::string, std::vector<std::int64_t>>;

// Each site's event ids in the order they came.
Ids idsOnBroker(const std::vector<Received>& all) {
    Ids ids;
    for (const Received& r : all) {
        const std::string prefix = "kestrava/";
        const std::string suffix = "/events";
        if (r.topic.size() > prefix.size() + suffix.size() &&
            r.topic.compare(r.topic.size() - suffix.size(), suffix.size(), suffix) == 0) {
            const std::string site =
                r.topic.substr(prefix.size(), r.topic.size() - prefix.size() - suffix.size());
            ids[site].push_back(nlohmann::json::parse(r.payload).at("id").get<std::int64_t>());
        }
    }
    return ids;
}

// Whether the site published the fire: loop 1 of device 1 in state 6.
bool firedOn(const std::vector<Received>& all, const std::string& site) {
    for (const Received& r : all) {
        if (r.topic == "kestrava/" + site + "/events") {
            const nlohmann::json j = nlohmann::json::parse(r.payload);
            if (j.at("kind") == "loop" && j.at("address") == 1 && j.at("number") == 1 &&
                j.at("state") == 6) {
                return true;
            }
        }
    }
    return false;
}

// How often the broker logged a connection of the site's gateway that ended without DISCONNECT.
int closedWithoutDisconnect(const std::string& folder, const std::string& site) {
    std::ifstream log(folder + "/broker.log");
    int count = 0;
    std::string line;
    while (std::getline(log, line)) {
        if (line.find("Client kestrava-" + site + "-") != std::string::npos &&
            line.find("closed its connection") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

TEST(KestravaSites, PublishedWhatItPrintedOnceEachAndAKilledSiteLeavesByItsLastWill) {
    if (!hasProgram("mosquitto")) {
        GTEST_SKIP() << "mosquitto is not installed";
    }
    const TempFolder temporary;
    const std::string& folder = temporary.path;
    Broker broker(folder);
    Client watcher(broker.port, {"kestrava/+/events", "kestrava/+/status"});
    ASSERT_TRUE(watcher.waitSubscribed());

    const std::string out = folder + "/out.jsonl";
    Sites sites({"--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port), "--sites", "3",
                 "--devices", "4", "--rate", "20", "--sequence", "7", "--mqtt-commands",
                 "--journal-dir", folder + "/journals", "--out", out});
    ASSERT_TRUE(sites.said("ready 3")) << sites.everything();
    sites.send("fire all");
    ASSERT_TRUE(sites.said("fired 3")) << sites.everything();
    // A site obeys the broker's reset as a monitor does: the device comes back to norm.
    watcher.publish("kestrava/site0003/command", R"({"command":"reset","address":1})");
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& all) {
        for (const Received& r : all) {
            if (r.topic == "kestrava/site0003/events" &&
                nlohmann::json::parse(r.payload).at("kind") == "device_reset") {
                return true;
            }
        }
        return false;
    })) << sites.everything();

    sites.send("kill site0002");
    ASSERT_TRUE(sites.said("killed site0002")) << sites.everything();
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& all) {
        return lastOn(all, "kestrava/site0002/status") == "offline";
    })) << "no last will";
    // The broker published it as a will: the site's connection closed without DISCONNECT
    // (mosquitto's words for it), and only that site's.
    EXPECT_EQ(closedWithoutDisconnect(folder, "site0002"), 1) << sites.everything();

    sites.send("return site0002");
    ASSERT_TRUE(sites.said("returned site0002")) << sites.everything();
    ASSERT_TRUE(watcher.waitFor([](const std::vector<Received>& all) {
        return lastOn(all, "kestrava/site0002/status") == "online";
    }));
    // Random changes keep coming meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(sites.finish(), 0) << sites.everything();
    EXPECT_TRUE(sites.said("stopped"));

    Ids printed;
    std::ifstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const nlohmann::json j = nlohmann::json::parse(line);
        printed[j.at("site").get<std::string>()].push_back(
            j.at("site_event_id").get<std::int64_t>());
    }
    ASSERT_EQ(printed.size(), 3u);
    for (auto& [site, ids] : printed) {
        // Two threads may journal for one site at once (its gateway's word and a device), so
        // its lines come in the order the rows were committed, not always of their ids.
        std::sort(ids.begin(), ids.end());
        // The killed site came back on its journal: its ids go on from where they were.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ASSERT_EQ(ids[i], static_cast<std::int64_t>(i) + 1) << site;
        }
    }
    // A clean stop sends offline itself; all of it reached the watcher before that.
    ASSERT_TRUE(watcher.waitFor([&](const std::vector<Received>& all) {
        return idsOnBroker(all).size() == 3 &&
               lastOn(all, "kestrava/site0001/status") == "offline" &&
               lastOn(all, "kestrava/site0002/status") == "offline" &&
               lastOn(all, "kestrava/site0003/status") == "offline";
    }));
    // Exactly once each and in order: the broker's ids are the printed ones.
    const std::vector<Received> carried = watcher.messages();
    EXPECT_EQ(idsOnBroker(carried), printed);
    for (const std::string site : {"site0001", "site0002", "site0003"}) {
        EXPECT_TRUE(firedOn(carried, site)) << site;
        EXPECT_EQ(closedWithoutDisconnect(folder, site), site == "site0002" ? 1 : 0) << site;
    }

    // The states stay on the broker for whoever comes later: every device, fire on device 1.
    Client later(broker.port, {"kestrava/+/device/+"});
    ASSERT_TRUE(later.waitFor([](const std::vector<Received>& all) { return all.size() >= 12; }));
    const std::vector<Received> states = later.messages();
    ASSERT_EQ(states.size(), 12u);
    for (const Received& r : states) {
        EXPECT_TRUE(r.retain) << r.topic;
        const nlohmann::json j = nlohmann::json::parse(r.payload);
        EXPECT_TRUE(j.at("present").get<bool>()) << r.payload;
        if (j.at("address") == 1) {
            const int expected = r.topic == "kestrava/site0003/device/1" ? 1 : 6;
            EXPECT_EQ(j.at("loops").at(0).at("code"), expected) << r.payload;
        }
    }
}

// A setting that cannot work stops the program before any site starts, with one line that
// names it; no broker is needed to find out.
TEST(KestravaSites, RefusesWhatCannotWorkWithOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--sites", "3"}, "--mqtt is required"},
        {{"--mqtt", "http://127.0.0.1:1"}, "mqtt://"},
        {{"--mqtt", "mqtt://127.0.0.1:1", "--sites", "0"}, "--sites"},
        {{"--mqtt", "mqtt://127.0.0.1:1", "--devices", "128"}, "--devices"},
        {{"--mqtt", "mqtt://127.0.0.1:1", "--name-prefix", "a/b"}, "--name-prefix 'a/b'"},
        {{"--mqtt", "mqtt://127.0.0.1:1", "--rate", "-1"}, "--rate"},
        {{"--mqtt", "mqtt://127.0.0.1:1", "--mqtt-password-file", "/nonexistent/password"}, ""},
    };
    for (const Case& c : cases) {
        const command_line::testing::ProgramRun run =
            command_line::testing::runProgram(KESTRAVA_SITES_PATH, c.args);
        EXPECT_EQ(run.status, 2) << c.args.back() << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("kestrava-sites: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

}  // namespace
