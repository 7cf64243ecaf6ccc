/*
 * Exercises AlertCommand by letting it start real /bin/sh scripts and reading what they leave on
 * disk. The fixture gives each test its own temporary folder: script() writes a program there,
 * recorder() writes one that appends the event's environment to out.txt, and lines() reads that
 * file back. Problems come by a second path, the callback from collect(), which stores their
 * Russian text under a mutex. A test enqueues events and then calls drain() or finish(), or lets
 * the command's scope end, before it reads the final results. Tests with a hanging script first
 * wait for a file it touches, so that they know it is running.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alarms/AlertCommand.h"

namespace {

namespace fs = std::filesystem;
using alarms::AlertCommand;
using alarms::AlertEvent;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class AlertCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kestrava-alert-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        out = dir / "out.txt";
    }
    // GoogleTest calls this after the test body, when the AlertCommand local to it has already
    // been destroyed.
    void TearDown() override { fs::remove_all(dir); }

    // An executable script in the test's folder; `name` may hold anything a file name can.
    std::string script(const std::string& name, const std::string& body) {
        const fs::path path = dir / name;
        // The stream is a temporary and closes at the end of this statement. Linux refuses to
        // execute a file that is still open for writing, so keeping it in a variable could make
        // the start fail.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // Writes every variable of the event, one line per run, into out.txt.
    std::string recorder(const std::string& name = "record") {
        // The last two fields are not the event's: one shows that ordinary variables are
        // inherited, the other names what standard input is. $$ is the script's own pid even
        // inside $(...), so readlink looks at the script's input and not at its own. Appending
        // with >> keeps the lines of successive runs in order.
        return script(name,
                      "printf '%s|%s|%s|%s|%s|%s|%s|%s\\n' \"$KESTRAVA_CLASS\" "
                      "\"$KESTRAVA_KIND\" \"$KESTRAVA_ADDRESS\" \"$KESTRAVA_TEXT\" "
                      "\"$KESTRAVA_TIME\" \"$KESTRAVA_JOURNAL_ID\" \"$ALERT_TEST_INHERITED\" "
                      "\"$(readlink /proc/$$/fd/0)\" >> '" +
                          out.string() + "'");
    }

    // A file that was never created gives an empty list, which is how a test sees that no script
    // wrote anything.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::ifstream in(out);
        for (std::string l; std::getline(in, l);) {
            result.push_back(l);
        }
        return result;
    }

    // In Russian, as the journal's text and kestrava-cli's log have them.
    std::function<void(const journal::ProgramMessage&)> collect() {
        // The callback holds a pointer to the fixture and may run on another thread than the
        // test's, hence the lock here and in reported().
        return [this](const journal::ProgramMessage& message) {
            std::lock_guard<std::mutex> lock(mutex);
            reports.push_back(journal::programMessageText(message, journal::Language::Russian));
        };
    }
    std::vector<std::string> reported() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

    // For a program's own sign of life; gives up after a generous while instead of hanging.
    static bool appears(const fs::path& path) {
        // Up to 1000 waits of 10 ms, about ten seconds.
        for (int i = 0; i < 1000 && !fs::exists(path); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(path);
    }

    // With the defaults, recorder() writes "fire|loop|12|", the text, and then
    // "|2026-12-15T10:00:00.000Z|7|", which is what the expected lines are put together from.
    static AlertEvent event(const std::string& text, const std::string& cls = "fire") {
        AlertEvent e;
        e.alarmClass = cls;
        e.kind = "loop";
        e.address = "12";
        e.text = text;
        e.time = "2026-12-15T10:00:00.000Z";
        e.journalId = 7;
        return e;
    }

    fs::path dir;
    fs::path out;
    std::mutex mutex;
    std::vector<std::string> reports;
};

TEST_F(AlertCommandTest, RunsForEachEventInOrderWithItsEnvironment) {
    setenv("ALERT_TEST_INHERITED", "kept", 1);
    setenv("KESTRAVA_CLASS", "stale", 1);  // the event's own value wins
    {
        AlertCommand command({recorder()}, collect());
        journal::Entry entry;
        entry.id = 42;
        // Milliseconds since the epoch: 1765800000 s is 2025-12-15 12:00:00 UTC, and the remaining
        // 250 ms must survive as ".250Z".
        entry.timeMs = 1'765'800'000'250;
        entry.kind = journal::kind::Line;
        entry.address = 3;
        entry.number = 4;
        // State 3 of a line is graded as an alarm, so the program must see the class "alarm".
        entry.state = 3;
        entry.text = "Линия сигнализации 4 - сработала";
        EXPECT_TRUE(command.enqueue(AlertEvent::from(entry)));
        // Neither id nor address is set: the program gets the journal id 0 and an empty address,
        // and the class "none".
        journal::Entry ack;
        ack.timeMs = 1'765'800'001'000;
        ack.kind = journal::kind::Ack;
        ack.text = "Квитировано";
        EXPECT_TRUE(command.enqueue(AlertEvent::from(ack)));
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(command.enqueue(event("n" + std::to_string(i))));
        }
        // Needed before the scope closes, because destroying the command drops the events that are
        // still waiting.
        command.drain();
    }
    unsetenv("KESTRAVA_CLASS");
    unsetenv("ALERT_TEST_INHERITED");
    const std::string rest = "loop|12|";
    const std::string tail = "|2026-12-15T10:00:00.000Z|7|kept|/dev/null";
    EXPECT_THAT(lines(),
                ElementsAre("alarm|line|3|Линия сигнализации 4 - сработала|"
                            "2025-12-15T12:00:00.250Z|42|kept|/dev/null",
                            "none|ack||Квитировано|2025-12-15T12:00:01.000Z|0|kept|/dev/null",
                            "fire|" + rest + "n0" + tail, "fire|" + rest + "n1" + tail,
                            "fire|" + rest + "n2" + tail, "fire|" + rest + "n3" + tail,
                            "fire|" + rest + "n4" + tail));
    EXPECT_TRUE(reported().empty());
}

// The broker's password and the service manager's socket are the monitor's alone: a program
// with NOTIFY_SOCKET could tell systemd the monitor is alive while it hangs.
TEST_F(AlertCommandTest, TheMonitorsSecretsAndServiceVariablesAreWithheld) {
    const char* const withheld[] = {"KESTRAVA_MQTT_PASSWORD", "KESTRAVA_DATA_HOME", "NOTIFY_SOCKET",
                                    "WATCHDOG_USEC",          "WATCHDOG_PID",       "LISTEN_FDS"};
    for (const char* name : withheld) {
        setenv(name, "leaked", 1);
    }
    setenv("ALERT_TEST_INHERITED", "kept", 1);
    {
        // env prints the whole environment as NAME=value lines, so a variable that slipped through
        // would show up whatever its name.
        AlertCommand command({script("env", "env > '" + out.string() + "'")}, collect());
        EXPECT_TRUE(command.enqueue(event("e")));
        command.drain();
    }
    for (const char* name : withheld) {
        unsetenv(name);
    }
    unsetenv("ALERT_TEST_INHERITED");
    const std::vector<std::string> env = lines();
    // These two checks prove that the environment really was recorded; without them an empty file
    // would satisfy the negative checks below.
    EXPECT_THAT(env, ::testing::Contains("ALERT_TEST_INHERITED=kept"));
    EXPECT_THAT(env, ::testing::Contains("KESTRAVA_CLASS=fire"));
    for (const char* name : withheld) {
        EXPECT_THAT(env, ::testing::Not(::testing::Contains(std::string(name) + "=leaked")));
    }
    EXPECT_TRUE(reported().empty());
}

TEST_F(AlertCommandTest, NothingIsReadByAShell) {
    // The program's name and the event's text would both run commands through a shell.
    const std::string program = recorder("alert; touch named $(touch subst)");
    // The recorder expands the variable inside double quotes, so its own shell does not run the
    // text either. The text holds a "|" of its own, which is why the check below looks for a
    // substring instead of splitting the line.
    const std::string text = "x; touch semicolon; $(touch dollar) `touch tick` | touch pipe";
    {
        AlertCommand command({program}, collect());
        command.enqueue(event(text));
        command.drain();
    }
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_THAT(lines()[0], HasSubstr("|" + text + "|"));
    for (const char* name : {"named", "subst", "semicolon", "dollar", "tick", "pipe"}) {
        // A relative touch would land in the working directory of whatever ran it, so both the
        // test's directory and its temporary folder are searched.
        EXPECT_FALSE(fs::exists(name)) << name;
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    EXPECT_TRUE(reported().empty());
}

TEST_F(AlertCommandTest, AMissingProgramIsReportedForEachEvent) {
    const std::string missing = (dir / "no-such-program").string();
    AlertCommand command({missing}, collect());
    command.enqueue(event("a"));
    command.enqueue(event("b"));
    command.drain();
    const auto r = reported();
    // Two events give two reports, not one for the program as a whole. The assertion also guards
    // the indexing below.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_THAT(r[0], HasSubstr(missing));
    EXPECT_THAT(r[0], HasSubstr("не запущена"));
}

TEST_F(AlertCommandTest, AFailureIsReportedAndTheNextStillRuns) {
    // The text picks the outcome: "bad" exits with 3, "killed" sends SIGKILL to its own shell, and
    // anything else is appended to the file and succeeds. Four events therefore leave two lines
    // and two reports.
    const std::string program = script("fail",
                                       "[ \"$KESTRAVA_TEXT\" = bad ] && exit 3\n"
                                       "[ \"$KESTRAVA_TEXT\" = killed ] && kill -9 $$\n"
                                       "echo \"$KESTRAVA_TEXT\" >> '" +
                                           out.string() + "'");
    AlertCommand command({program}, collect());
    for (const char* text : {"bad", "good", "killed", "after"}) {
        command.enqueue(event(text));
    }
    command.drain();
    EXPECT_THAT(lines(), ElementsAre("good", "after"));
    EXPECT_THAT(reported(), ElementsAre(HasSubstr("с кодом 3"), HasSubstr("по сигналу 9")));
}

TEST_F(AlertCommandTest, AHangingProgramIsStoppedAtTheLimitAndTheRestStillRun) {
    // The child ignores SIGTERM as well, so only SIGKILL to the whole group ends them.
    const std::string program = script("hang",
                                       "if [ \"$KESTRAVA_TEXT\" = hang ]; then\n"
                                       "  trap '' TERM\n"
                                       "  sleep 60 & echo $! > '" +
                                           (dir / "child").string() +
                                           "'\n"
                                           "  touch '" +
                                           (dir / "started").string() +
                                           "'\n"
                                           "  wait\n"
                                           "fi\n"
                                           "echo \"$KESTRAVA_TEXT\" >> '" +
                                           out.string() + "'");
    AlertCommand::Options options{program};
    // The limit passes at 300 ms, and the kill that cannot be ignored follows 200 ms later.
    options.timeout = std::chrono::milliseconds(300);
    options.killAfter = std::chrono::milliseconds(200);
    options.queueLimit = 2;
    AlertCommand command(options, collect());
    command.enqueue(event("hang"));
    // The script must have left the queue first. If it were still waiting it could take one of the
    // two places, and "b" would be refused.
    ASSERT_TRUE(appears(dir / "started"));
    EXPECT_TRUE(command.enqueue(event("a")));
    EXPECT_TRUE(command.enqueue(event("b")));
    EXPECT_FALSE(command.enqueue(event("c")));  // beyond the queue's limit
    command.drain();

    EXPECT_THAT(lines(), ElementsAre("a", "b"));
    // The limit of 300 ms appears in seconds with a decimal comma. The refused "c" is reported as
    // a count, after the report on the hanging program.
    EXPECT_THAT(reported(), ElementsAre(HasSubstr("не завершилась за 0,3 с и остановлена"),
                                        HasSubstr("пропущено событий - 1")));
    std::ifstream childFile(dir / "child");
    pid_t child = 0;
    childFile >> child;
    // If the pid could not be read the test must stop here: kill(0, 0) addresses the test's own
    // process group and would succeed, so the loop below would never see the child gone.
    ASSERT_GT(child, 0);
    // Killed with its group before the script was reaped; gone once init has reaped it.
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        // Signal 0 sends nothing and just asks whether the process exists. A killed child not yet
        // reaped still counts as existing, hence the polling for about five seconds.
        gone = kill(child, 0) != 0 && errno == ESRCH;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
}

TEST_F(AlertCommandTest, EnqueueingNeverWaitsForAHangingProgram) {
    // exec puts sleep in the shell's place, so there is a single process to end.
    const std::string program =
        script("hang", "touch '" + (dir / "started").string() + "'\nexec sleep 600");
    AlertCommand::Options options{program};
    options.timeout = std::chrono::minutes(10);
    options.queueLimit = 3;
    {
        AlertCommand command(options, collect());
        command.enqueue(event("hang"));
        ASSERT_TRUE(appears(dir / "started"));
        // The running program does not count against the limit of 3: three events are queued and
        // the last two are refused.
        std::vector<bool> taken;
        for (int i = 0; i < 5; ++i) {
            taken.push_back(command.enqueue(event("later")));
        }
        // Had any call waited for the program, it would have come back only after the program
        // ended, and that is ten minutes away.
        EXPECT_THAT(taken, ElementsAre(true, true, true, false, false));
        // The refusals show in the return values alone so far; nothing has been reported while the
        // program runs.
        EXPECT_TRUE(reported().empty());
    }
    // Closing ends the running program and runs nothing that was waiting.
    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(reported().empty());
}

TEST_F(AlertCommandTest, FinishingRunsWhatWasGivenWithinItsLimit) {
    // Slow enough that nothing has run yet when finish() is called.
    const std::string program =
        script("slow", "sleep 0.2\necho \"$KESTRAVA_TEXT\" >> '" + out.string() + "'");
    {
        AlertCommand command(AlertCommand::Options{program}, collect());
        command.enqueue(event("lost"));
        command.enqueue(event("after"));
        // Two runs of about 0.2 s fit easily into 20 s, so finish() returns true, and the command
        // may then be destroyed without losing an event.
        EXPECT_TRUE(command.finish(std::chrono::seconds(20)));
    }
    EXPECT_THAT(lines(), ElementsAre("lost", "after"));
    EXPECT_TRUE(reported().empty());
}

TEST_F(AlertCommandTest, FinishingGivesUpAtItsLimitAndSaysWhatWasLeft) {
    const std::string program =
        script("hang", "touch '" + (dir / "started").string() + "'\nexec sleep 600");
    AlertCommand::Options options{program};
    // Far longer than finish() waits, so the report below comes from finish() giving up and not
    // from the program's own time limit.
    options.timeout = std::chrono::minutes(10);
    {
        AlertCommand command(options, collect());
        command.enqueue(event("hang"));
        command.enqueue(event("waiting"));
        ASSERT_TRUE(appears(dir / "started"));
        EXPECT_FALSE(command.finish(std::chrono::milliseconds(200)));
    }
    // The count takes in the program that was running as well as the event still waiting: 1 + 1 =
    // 2.
    EXPECT_THAT(reported(), ElementsAre(HasSubstr("не выполнено событий - 2")));
}

TEST(AlertCommand, WantsEveryAlarmClassAndAcknowledgements) {
    // The wanted kinds are tamper and the four that AlarmClassTest.cpp grades as faults, plus
    // "ack", which is wanted although its class is "none".
    const std::vector<std::pair<std::string, bool>> table = {
        {"tamper", true},     {"bad_power", true}, {"outs_failure", true},  {"device_lost", true},
        {"disconnect", true}, {"ack", true},       {"device_found", false}, {"answer", false},
        {"command", false},   {"system", false},   {"crc_error", false},
    };
    for (const auto& [kind, wanted] : table) {
        journal::Entry e;
        e.kind = kind;
        EXPECT_EQ(AlertCommand::wanted(e), wanted) << kind;
    }
    // A loop needs both its number and its state to be graded. With state 6 it is wanted; with
    // state 1, the normal one, it is not.
    journal::Entry fire;
    fire.kind = "loop";
    fire.number = 1;
    fire.state = 6;
    EXPECT_TRUE(AlertCommand::wanted(fire));
    fire.state = 1;
    EXPECT_FALSE(AlertCommand::wanted(fire));
}

}  // namespace
