#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mqtt_gateway::testing {

inline bool hasProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

// Debian's mosquitto in the foreground on loopback ports of its own, with persistence in the
// given folder. `user root` keeps it from dropping to a user that cannot write that folder.
class Broker {
public:
    // `settings` go into the configuration as they are; `listeners` after the plain one
    // may use the placeholder TLSPORT; `bridges` (bridgeTo()) come last, as each bridge's
    // options run from its `connection` to the next.
    Broker(std::string folder, std::string settings = "allow_anonymous true\n",
           std::string listeners = "", std::string bridges = "")
        : folder(std::move(folder)),
          settings(std::move(settings)),
          listeners(std::move(listeners)),
          bridges(std::move(bridges)) {
        for (int attempt = 0; attempt < 5 && pid < 0; ++attempt) {
            port = freePort();
            tlsPort = freePort();
            start();
        }
        if (pid < 0) {
            throw std::runtime_error("mosquitto did not start; see " + this->folder +
                                     "/broker.log");
        }
    }
    ~Broker() { stop(); }

    void start() {
        std::string tls = listeners;
        const auto at = tls.find("TLSPORT");
        if (at != std::string::npos) {
            tls.replace(at, 7, std::to_string(tlsPort));
        }
        std::ofstream(folder + "/mosquitto.conf")
            << "user root\n"
            << "per_listener_settings false\n"
            << "persistence true\n"
            << "persistence_location " << folder << "/\n"
            << "max_queued_messages 100000\n"
            << "log_dest file " << folder << "/broker.log\n"
            << settings << "listener " << port << " 127.0.0.1\n"
            << tls << bridges;
        const std::string conf = folder + "/mosquitto.conf";
        char* argv[] = {const_cast<char*>("mosquitto"), const_cast<char*>("-c"),
                        const_cast<char*>(conf.c_str()), nullptr};
        // Its warning about running as root is expected here, and a broker left behind by a
        // crashed test must not hold the output of ctest open; the log file has the rest.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const int spawned = ::posix_spawnp(&child, "mosquitto", &quiet, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                return;  // the port was taken meanwhile
            }
            if (accepts(port)) {
                pid = child;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    // SIGTERM: the broker writes its database and goes.
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    // A frozen broker keeps its connections open and acknowledges nothing.
    void freeze() { ::kill(pid, SIGSTOP); }
    void kill() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    int port = 0;
    int tlsPort = 0;

private:
    std::string folder;
    std::string settings;
    std::string listeners;
    std::string bridges;
    pid_t pid = -1;
};

// A district's broker joined to the central one at `centralPort`, as the README gives it: the
// sites' topics go up, commands and journal requests come down, the consoles' topics go both
// ways; QoS 1 and a persistent session on the central broker, so the link's outages lose
// nothing.
inline std::string bridgeTo(int centralPort) {
    return "connection central\n"
           "address 127.0.0.1:" +
           std::to_string(centralPort) +
           "\n"
           "topic kestrava/# out 1\n"
           "topic kestrava/+/command in 1\n"
           "topic kestrava/+/journal/request in 1\n"
           "topic kestrava-central/# both 1\n"
           "topic homeassistant/# out 1\n"
           "cleansession false\n"
           "try_private true\n"
           "restart_timeout 1\n";
}

struct Received {
    std::string topic;
    std::string payload;
    bool retain = false;
};

struct ClientSetup {
    std::string id;
    bool persistent = false;
    std::string user;
    std::string password;
    std::string caFile;
};

// A client of the broker that keeps what it receives; it reconnects by itself.
class Client {
public:
    using Setup = ClientSetup;

    Client(int port, std::vector<std::string> topics, Setup setup = {})
        : topics(std::move(topics)) {
        mosquitto_lib_init();
        mosq =
            mosquitto_new(setup.id.empty() ? nullptr : setup.id.c_str(), !setup.persistent, this);
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        if (!setup.user.empty()) {
            mosquitto_username_pw_set(mosq, setup.user.c_str(), setup.password.c_str());
        }
        if (!setup.caFile.empty()) {
            mosquitto_tls_set(mosq, setup.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        }
        mosquitto_reconnect_delay_set(mosq, 1, 1, false);
        mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int rc) {
            auto* c = static_cast<Client*>(self);
            if (rc == 0) {
                for (const std::string& t : c->topics) {
                    mosquitto_subscribe(m, nullptr, t.c_str(), 1);
                }
            }
            std::lock_guard<std::mutex> lock(c->mutex);
            ++c->connections;
            c->changed.notify_all();
        });
        mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int, int, const int*) {
            auto* c = static_cast<Client*>(self);
            std::lock_guard<std::mutex> lock(c->mutex);
            ++c->subscriptions;
            c->changed.notify_all();
        });
        mosquitto_message_callback_set(
            mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto* c = static_cast<Client*>(self);
                std::lock_guard<std::mutex> lock(c->mutex);
                c->received.push_back({m->topic,
                                       std::string(static_cast<const char*>(m->payload),
                                                   static_cast<std::size_t>(m->payloadlen)),
                                       m->retain});
                c->changed.notify_all();
            });
        mosquitto_connect_async(mosq, "127.0.0.1", port, 5);
        mosquitto_loop_start(mosq);
    }
    ~Client() {
        mosquitto_disconnect(mosq);
        mosquitto_loop_stop(mosq, false);
        mosquitto_destroy(mosq);
    }

    // Until every topic is subscribed, so nothing published after it is missed.
    bool waitSubscribed(int times = 1) {
        return waitUntil([&] { return subscriptions >= static_cast<int>(topics.size()) * times; });
    }

    // Waits (without judging how long it took) until `done` holds for what was received.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                 std::chrono::seconds limit = std::chrono::seconds(15)) {
        return waitUntil([&] { return done(received); }, limit);
    }

    std::vector<Received> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    void publish(const std::string& topic, const std::string& payload, bool retain = false) {
        mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, retain);
    }

private:
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::seconds limit = std::chrono::seconds(15)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }

    std::vector<std::string> topics;
    mosquitto* mosq = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Received> received;
    int connections = 0;
    int subscriptions = 0;
};

inline std::vector<Received> on(const std::vector<Received>& all, const std::string& topic) {
    std::vector<Received> some;
    for (const Received& r : all) {
        if (r.topic == topic) {
            some.push_back(r);
        }
    }
    return some;
}

// The payload last published on a topic, empty when none was.
inline std::string lastOn(const std::vector<Received>& all, const std::string& topic) {
    std::string last;
    for (const Received& r : all) {
        if (r.topic == topic) {
            last = r.payload;
        }
    }
    return last;
}

// Whether any payload on a topic holds `part`.
inline bool anyOn(const std::vector<Received>& all, const std::string& topic,
                  const std::string& part) {
    for (const Received& r : all) {
        if (r.topic == topic && r.payload.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace mqtt_gateway::testing
