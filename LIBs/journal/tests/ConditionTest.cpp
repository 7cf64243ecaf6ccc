// Files that cannot be opened or written: none of them may stop the caller, each is reported
// once, and the events wait in memory until the file works again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/FanOutListener.h"
#include "journal/Journal.h"
#include "journal/JournalListener.h"
#include "journal/JournalReader.h"
#include "journal/TestSupport.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/SystemEvent.h"

using namespace journal;
using journal::testing::optionsFor;
using journal::testing::TempDir;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStartMs = 1765800000000;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> texts(const std::string& path) {
    std::vector<std::string> result;
    JournalReader(path).forEach({}, Order::OldestFirst, [&](const Entry& e) {
        result.push_back(e.text);
        return true;
    });
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A journal wired as the monitor will wire it: its messages come back as system messages
// through the same fan-out, journal first.
struct Monitor {
    explicit Monitor(const std::string& path, std::size_t backlogLimit = 100000) {
        JournalOptions options = optionsFor(path);
        options.clock = [this] { return now; };
        options.backlogLimit = backlogLimit;
        options.onMessage = [this](const ProgramMessage& m) {
            const std::string text = programMessageText(m, Language::Russian);
            messages.push_back(text);
            zorvel_system::SystemEvent said(now / 1000, text);
            said.setMessage(m.id, m.arguments);
            fanOut.onSystemMessage(said);
        };
        journal = std::make_unique<Journal>(options);
        recorder = std::make_unique<JournalListener>(*journal);
        fanOut = FanOutListener{recorder.get(), &display};
    }

    void event(const std::string& text, int address = 1) {
        fanOut.onDeviceFound(zorvel_system::DeviceEvent(now / 1000, text, address));
    }

    struct Display : zorvel_system::SystemEventListener {
        void onSystemMessage(const zorvel_system::SystemEvent&) override { ++shown; }
        void onDeviceFound(const zorvel_system::DeviceEvent&) override { ++shown; }
        int shown = 0;
    };

    std::int64_t now = kStartMs;
    std::vector<std::string> messages;
    std::unique_ptr<Journal> journal;
    std::unique_ptr<JournalListener> recorder;
    Display display;
    FanOutListener fanOut{};
};

// A file stands where the journal's folder should be: nothing can be created there. Replacing
// it with a folder lets the retry write the backlog, its own failure message included.
TEST(JournalConditions, UnopenableFileIsReportedOnceAndTheBacklogWrittenOnRecovery) {
    TempDir dir;
    const std::string folder = dir.file("data");
    std::ofstream(folder) << "not a folder";
    const std::string path = folder + "/journal.db";
    Monitor monitor(path);

    monitor.event("первое");
    monitor.event("второе");
    monitor.now += 9999;  // not yet time to retry
    monitor.event("третье");
    ASSERT_EQ(monitor.messages.size(), 1u);
    EXPECT_TRUE(contains(monitor.messages[0], path)) << monitor.messages[0];
    EXPECT_TRUE(contains(monitor.messages[0], "недоступен")) << monitor.messages[0];
    EXPECT_TRUE(contains(monitor.messages[0], "не открывается")) << monitor.messages[0];
    EXPECT_EQ(monitor.display.shown, 4);  // monitoring and display go on
    EXPECT_FALSE(monitor.journal->isWriting());
    EXPECT_EQ(monitor.journal->backlogSize(), 4u);

    fs::remove(folder);
    fs::create_directory(folder);
    monitor.now += 1;
    monitor.event("четвёртое");
    ASSERT_EQ(monitor.messages.size(), 2u);
    EXPECT_TRUE(contains(monitor.messages[1], "снова записывается")) << monitor.messages[1];
    EXPECT_TRUE(contains(monitor.messages[1], "из памяти: 4")) << monitor.messages[1];
    EXPECT_TRUE(monitor.journal->isWriting());
    EXPECT_EQ(monitor.journal->backlogSize(), 0u);

    const std::vector<std::string> stored = texts(path);
    ASSERT_EQ(stored.size(), 6u);
    EXPECT_EQ(stored[0], "первое");
    EXPECT_EQ(stored[1], monitor.messages[0]);
    EXPECT_EQ(stored[2], "второе");
    EXPECT_EQ(stored[3], "третье");
    EXPECT_EQ(stored[4], "четвёртое");
    EXPECT_EQ(stored[5], monitor.messages[1]);
}

TEST(JournalConditions, AFullBacklogDropsTheOldestAndSaysHowMany) {
    TempDir dir;
    const std::string folder = dir.file("data");
    std::ofstream(folder) << "not a folder";
    Monitor monitor(folder + "/journal.db", 3);
    for (int i = 0; i < 6; ++i) {
        monitor.event("событие " + std::to_string(i));
    }
    EXPECT_EQ(monitor.journal->backlogSize(), 3u);
    fs::remove(folder);
    fs::create_directory(folder);
    monitor.now += 10000;
    monitor.journal->tick();
    ASSERT_EQ(monitor.messages.size(), 2u);
    EXPECT_TRUE(contains(monitor.messages[1], "из памяти: 3")) << monitor.messages[1];
    // Six events and the failure message, three of them kept.
    EXPECT_TRUE(contains(monitor.messages[1], "потеряно при переполнении памяти: 4"))
        << monitor.messages[1];
    EXPECT_EQ(
        texts(folder + "/journal.db"),
        (std::vector<std::string>{"событие 3", "событие 4", "событие 5", monitor.messages[1]}));
}

// Root ignores permission bits, so the folder is made read-only by a read-only bind mount.
TEST(JournalConditions, ReadOnlyFolder) {
    TempDir dir;
    const std::string folder = dir.file("ro");
    fs::create_directory(folder);
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0)
        << std::strerror(errno);

    const std::string path = folder + "/journal.db";
    Monitor monitor(path);
    monitor.event("первое");
    monitor.event("второе");
    ASSERT_EQ(monitor.messages.size(), 1u);
    EXPECT_TRUE(contains(monitor.messages[0], path)) << monitor.messages[0];
    EXPECT_EQ(monitor.journal->backlogSize(), 3u);

    ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr), 0);
    monitor.now += 10000;
    monitor.event("третье");
    ASSERT_EQ(monitor.messages.size(), 2u);
    EXPECT_EQ(texts(path).size(), 5u);

    // The history and kestrava-journal still read a journal in a read-only folder: one closed
    // properly, and one whose last event is still in the write-ahead log of a killed monitor.
    monitor.event("четвёртое");
    monitor.journal.reset();
    auto readOnly = [&](bool on) {
        return ::mount(nullptr, folder.c_str(), nullptr,
                       MS_REMOUNT | MS_BIND | (on ? MS_RDONLY : 0), nullptr);
    };
    ASSERT_EQ(readOnly(true), 0) << std::strerror(errno);
    EXPECT_EQ(texts(path).size(), 6u);

    ASSERT_EQ(readOnly(false), 0);
    const pid_t killed = ::fork();
    if (killed == 0) {
        Journal journal(optionsFor(path));
        Entry e;
        e.timeMs = kStartMs;
        e.kind = kind::System;
        e.text = e.line = "пятое";
        journal.record(e);
        ::raise(SIGKILL);
    }
    ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);
    ASSERT_EQ(readOnly(true), 0) << std::strerror(errno);
    const std::vector<std::string> stored = texts(path);
    ASSERT_EQ(stored.size(), 7u);
    EXPECT_EQ(stored.back(), "пятое");

    // A copy of the journal and its log without the shared-memory index, as a careful copy of
    // a running monitor's files leaves it: the log still counts.
    ASSERT_EQ(readOnly(false), 0);
    fs::remove(path + "-shm");
    ASSERT_GT(fs::file_size(path + "-wal"), 0u);
    ASSERT_EQ(readOnly(true), 0) << std::strerror(errno);
    const std::vector<std::string> copied = texts(path);
    ASSERT_EQ(copied.size(), 7u);
    EXPECT_EQ(copied.back(), "пятое");
    EXPECT_FALSE(fs::exists(path + "-shm"));
}

// The disk fills while the journal writes: one message, the events kept, and once there is
// room again every one of them is in the file.
TEST(JournalConditions, FullDiskOnASmallTmpfs) {
    TempDir dir;
    const std::string folder = dir.file("small");
    fs::create_directory(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};

    const std::string path = folder + "/journal.db";
    Monitor monitor(path);
    const std::string padding(500, 'z');
    int sent = 0;
    while (monitor.messages.empty() && sent < 5000) {
        monitor.event(std::to_string(sent++) + padding);
    }
    ASSERT_EQ(monitor.messages.size(), 1u) << "the disk never filled";
    EXPECT_TRUE(contains(monitor.messages[0], "диск заполнен")) << monitor.messages[0];
    EXPECT_TRUE(contains(monitor.messages[0], path)) << monitor.messages[0];
    for (int i = 0; i < 20; ++i) {
        monitor.now += 10000;  // retries that fail again stay quiet
        monitor.event(std::to_string(sent++) + padding);
    }
    EXPECT_EQ(monitor.messages.size(), 1u);
    EXPECT_EQ(monitor.display.shown, sent + 1);

    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0);
    monitor.now += 10000;
    monitor.event(std::to_string(sent++) + padding);
    ASSERT_EQ(monitor.messages.size(), 2u);
    EXPECT_TRUE(contains(monitor.messages[1], "снова записывается")) << monitor.messages[1];

    std::vector<std::string> stored = texts(path);
    // Every event, in order, with the two messages among them.
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(sent + 2));
    int next = 0;
    for (const std::string& t : stored) {
        if (t == std::to_string(next) + padding) {
            ++next;
        }
    }
    EXPECT_EQ(next, sent);
}

struct Damage {
    const char* name;
    std::function<void(const std::string&)> apply;
};

void writeSomeEvents(const std::string& path, int count) {
    JournalOptions options = optionsFor(path);
    Journal journal(options);
    for (int i = 0; i < count; ++i) {
        Entry e;
        e.timeMs = kStartMs;
        e.kind = kind::System;
        e.text = e.line = "старое событие " + std::to_string(i) + std::string(100, '.');
        journal.record(e);
    }
}

void overwrite(const std::string& path, long offset, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Whatever the damage, the file is moved aside with a time stamp as it was, a new journal is
// started in its place, and events go on being written.
TEST(JournalConditions, DamagedFilesAreMovedAsideAndANewJournalStarted) {
    const std::vector<Damage> damages = {
        {"a text file",
         [](const std::string& path) {
             std::ofstream(path) << "Это не база данных, а список дел.\n" << std::string(5000, '-');
         }},
        {"a clobbered header",
         [](const std::string& path) {
             writeSomeEvents(path, 50);
             overwrite(path, 0, "not the sqlite magic");
         }},
        {"damaged pages",
         [](const std::string& path) {
             writeSomeEvents(path, 2000);
             overwrite(path, 4096 * 5, std::string(4096 * 20, '\x5A'));
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        TempDir dir;
        const std::string path = dir.file("journal.db");
        damage.apply(path);
        const std::string before = readFile(path);

        Monitor monitor(path);
        monitor.event("после повреждения");
        ASSERT_EQ(monitor.messages.size(), 1u);
        const std::string& message = monitor.messages[0];
        EXPECT_TRUE(contains(message, "повреждён")) << message;
        EXPECT_TRUE(monitor.journal->isWriting());

        std::vector<fs::path> aside;
        for (const auto& f : fs::directory_iterator(dir.path())) {
            if (contains(f.path().filename().string(), "journal.db.damaged-")) {
                aside.push_back(f.path());
            }
        }
        ASSERT_EQ(aside.size(), 1u);
        // The stamp is the clock's local time, and the message names the new place.
        EXPECT_TRUE(contains(aside[0].filename().string(), "journal.db.damaged-2025")) << aside[0];
        EXPECT_TRUE(contains(message, aside[0].string())) << message;
        EXPECT_EQ(readFile(aside[0].string()), before);

        // The event that found the damage is written first, then the message about it.
        EXPECT_EQ(texts(path), (std::vector<std::string>{"после повреждения", message}));
        EXPECT_FALSE(contains(message, "\n")) << message;
    }
}

// Damage that appears while the journal is open shows when a page is read: here retention
// reads the oldest events, far beyond what the connection keeps in memory.
TEST(JournalConditions, DamageFoundWhileWritingIsMovedAsideAndTheEventKept) {
    TempDir dir;
    const std::string path = dir.file("journal.db");
    Journal(optionsFor(path)).open();
    {
        SQLite::Database db(path, SQLite::OPEN_READWRITE);
        db.exec("BEGIN");
        SQLite::Statement insert(db,
                                 "INSERT INTO events(time_ms, session, kind, text, line) "
                                 "VALUES(?, 1, 'system', ?, ?)");
        const std::string padding(150, '.');
        for (int i = 0; i < 100000; ++i) {
            insert.reset();
            insert.bind(1, static_cast<std::int64_t>(kStartMs + i));
            insert.bind(2, "старое " + std::to_string(i) + padding);
            insert.bind(3, "старое " + std::to_string(i) + padding);
            insert.exec();
        }
        db.exec("COMMIT");
    }
    Monitor monitor(path);
    monitor.journal->setRetention(1, 0);
    monitor.journal->open();
    ASSERT_TRUE(monitor.messages.empty());
    ASSERT_TRUE(monitor.journal->isWriting());

    overwrite(path, 4096 * 20, std::string(4096 * 200, '\x5A'));
    monitor.now += 2LL * 24 * 60 * 60 * 1000;  // the old events are due for removal
    monitor.event("после повреждения");
    ASSERT_EQ(monitor.messages.size(), 1u);
    EXPECT_TRUE(contains(monitor.messages[0], "повреждён")) << monitor.messages[0];
    EXPECT_TRUE(monitor.journal->isWriting());
    EXPECT_EQ(texts(path), (std::vector<std::string>{"после повреждения", monitor.messages[0]}));
}

}  // namespace
