#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "journal/Render.h"
#include "mqtt_gateway/Options.h"

namespace central_evidence {

struct PlayerSettings {
    int sites = 10;
    int devices = 64;
    std::string prefix = "site";
    double rate = 1.0;  // random changes per second over all sites; 0: none
    std::uint64_t sequence = 1;
    std::string journalDir;  // the folder exists
};

// Plays many sites onto one broker, each as a monitor would put it there: its own journal file,
// its own device model and its own mqtt_gateway::Gateway, so the broker sees real sites (their
// retained states, last wills, journal ids and answers to journal requests). The program takes
// the bus's place: it changes the model as polls would, and the events go through the journal
// to the gateway exactly as the engine's do.
//
// Threads: each gateway has its own (the library's); one driver thread makes the random changes
// and carries out the broker's commands; the control's commands come on the caller's thread; a
// watcher tells when sites are ready. A site's model and listeners are touched only under that
// site's mutex, which stands for the control's mutex of a real monitor: the gateway reads a
// device's state from inside a listener callback and must see the model of the same moment.
//
// Output: every event a site journaled goes to `out` as one JSON line, flushed, once its row
// is committed (the gateway publishes it from that row). Status lines go to `status`.
class SitePlayer {
public:
    // `base` holds the checked broker settings; its site and journal are set per site.
    SitePlayer(mqtt_gateway::GatewayOptions base, PlayerSettings settings, std::FILE* out,
               std::FILE* status);
    SitePlayer(const SitePlayer&) = delete;
    SitePlayer& operator=(const SitePlayer&) = delete;
    ~SitePlayer();

    // Starts the threads, which start the sites, a few at a time; "ready N" follows once all
    // are on the broker. Commands may come meanwhile.
    void start();
    // One line of the control ("fire all", "kill site0002", ...); false for quit.
    bool command(const std::string& line);
    // Every site stops cleanly (status offline, no last will); then "stopped". Idempotent.
    void stop();

    std::string siteName(int index) const;

private:
    struct Wanted {
        int loop1;
        int loop2;
        int line3;
        int line4;
        bool operator==(const Wanted& o) const {
            return loop1 == o.loop1 && loop2 == o.loop2 && line3 == o.line3 && line4 == o.line4;
        }
    };
    struct Site;
    struct BrokerCommand;

    void startSite(Site& site);
    void killSite(Site& site);
    // Under the site's mutex: one poll's worth of the model for one address.
    void apply(Site& site, int address);
    void setAll(Site& site, const Wanted& wanted);
    bool fire(Site& site);
    bool ready(Site& site);
    Site* find(const std::string& name);
    void randomChange();
    void openAll();
    void drive();
    void watch();
    void takeCommands(Site& site);
    void written(Site& site, std::int64_t id, std::int64_t timeMs, const std::string& kind,
                 const std::optional<int>& address);
    void report(Site& site, const journal::ProgramMessage& m);
    void say(const std::string& line);

    mqtt_gateway::GatewayOptions base;
    PlayerSettings settings;
    std::FILE* out;
    std::FILE* status;
    std::mutex outMutex;
    std::mutex statusMutex;
    std::vector<std::unique_ptr<Site>> sites;

    std::mutex driverMutex;
    std::condition_variable driverWake;
    bool stopping = false;
    std::deque<BrokerCommand> brokerCommands;
    std::mt19937_64 random;
    std::thread driver;
    std::thread watcher;
    std::thread opener;
    std::atomic<bool> halting{false};
    bool readyTold = false;
    bool stopped = false;
};

}  // namespace central_evidence
