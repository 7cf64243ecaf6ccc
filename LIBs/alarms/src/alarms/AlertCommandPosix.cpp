// The alert program on POSIX systems: spawned with posix_spawnp in a process group of its
// own, waited for in steps, and ended with its group at the time limit.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "alarms/AlertCommand.h"
#include "alarms/AlertCommandPlatform.h"
#include "zorvel_system/MessageId.h"
#include "zorvel_system/Reason.h"

extern char** environ;

namespace alarms {

namespace {

using Clock = std::chrono::steady_clock;
namespace message = zorvel_system::message;
constexpr std::chrono::milliseconds kPollStep{10};

const char* const kNames[] = {"KESTRAVA_CLASS", "KESTRAVA_KIND", "KESTRAVA_ADDRESS",
                              "KESTRAVA_TEXT",  "KESTRAVA_TIME", "KESTRAVA_JOURNAL_ID"};

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// What the program must not get from the monitor: the event's own names (set afresh for
// each event), the monitor's settings and secrets (KESTRAVA_MQTT_PASSWORD), and the service
// manager's word to the monitor alone: with NOTIFY_SOCKET a program could report the
// monitor ready or alive, and WATCHDOG_* and LISTEN_* name a process that is not it.
bool withheld(const char* assignment) {
    for (const char* prefix : {"KESTRAVA_", "NOTIFY_SOCKET=", "WATCHDOG_", "LISTEN_"}) {
        if (startsWith(assignment, prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Read once, on the caller's thread, since nothing guards `environ` against a setenv elsewhere.
std::vector<std::string> platform::inheritedEnvironment() {
    std::vector<std::string> env;
    for (char** p = environ; p && *p; ++p) {
        if (!withheld(*p)) {
            env.emplace_back(*p);
        }
    }
    return env;
}

namespace {

std::string secondsText(std::chrono::milliseconds ms) {
    const auto whole = ms.count() / 1000;
    const auto tenths = (ms.count() % 1000) / 100;
    return std::to_string(whole) + (tenths ? "," + std::to_string(tenths) : std::string());
}

}  // namespace

void AlertCommand::runOne(const AlertEvent& event) {
    std::vector<std::string> env = inherited;
    const std::string values[] = {event.alarmClass, event.kind, event.address,
                                  event.text,       event.time, std::to_string(event.journalId)};
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        env.push_back(std::string(kNames[i]) + "=" + values[i]);
    }
    std::vector<char*> envp;
    for (const std::string& s : env) {
        envp.push_back(const_cast<char*>(s.c_str()));
    }
    envp.push_back(nullptr);
    std::string program = options.program;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that the time limit reaches what a script started too; default
    // signals and an empty mask, whatever this thread has blocked or ignored.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (error != 0) {
        say({message::AlertStartFailed, {options.program, zorvel_system::reason::fromErrno(error)}});
        return;
    }

    const auto deadline = Clock::now() + options.timeout;
    bool stopped = false;
    bool killed = false;
    bool ending = false;
    auto killAt = Clock::time_point::max();
    while (true) {
        // Left unreaped, so that its process group cannot be taken by another before it is
        // cleared below.
        siginfo_t info{};
        const int done = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((done == 0 && info.si_pid == pid) || (done < 0 && errno != EINTR)) {
            break;
        }
        const auto now = Clock::now();
        {
            std::unique_lock<std::mutex> lock(mutex);
            ending = stopping;
            if (!ending) {
                wake.wait_for(lock, kPollStep, [this] { return stopping; });
            }
        }
        if (!stopped && (ending || now >= deadline)) {
            stopped = true;
            kill(-pid, SIGTERM);
            killAt = now + options.killAfter;
        } else if (stopped && !killed && now >= killAt) {
            killed = true;
            kill(-pid, SIGKILL);
        }
    }
    if (stopped) {
        // What a stopped script started goes with it; a program that ended by itself may leave
        // something running on purpose.
        kill(-pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ending) {
        return;
    }
    if (stopped) {
        say({message::AlertTimedOut, {options.program, secondsText(options.timeout)}});
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        say({message::AlertExitCode, {options.program, std::to_string(WEXITSTATUS(status))}});
    } else if (WIFSIGNALED(status)) {
        say({message::AlertSignal, {options.program, std::to_string(WTERMSIG(status))}});
    }
}

}  // namespace alarms
