#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "journal/Journal.h"
#include "journal/JournalListener.h"

// The window's journal: every event it is given goes into the journal file before the display
// sees it (the window puts this listener first in its fan-out).
//
// A session of the journal names the installation's port, which is only known once the operator
// connects, so each connection starts a session of its own; the events before the first one
// (the program's own messages at start-up) belong to a session without a port. A new session
// is a new writer of the same file: events that an engine thread is recording at that moment
// still go to the writer it took, which lives as long as such a thread holds it.
class WindowJournal : public journal::EntryListener {
public:
    // `onMessage` gets the journal's own reports (the file became unavailable, works again, was
    // damaged), on the thread that found them.
    // `onRecorded` gets a copy of every event's row once the journal has it, on the thread of
    // the event: the window's alarms follow the journal, not the display.
    explicit WindowJournal(std::function<void(const journal::ProgramMessage&)> onMessage,
                           std::function<void(const journal::Entry&)> onRecorded = {});
    ~WindowJournal() override;

    // The window's data folder (Brennor/Kestrava under the user's data location, as Qt's
    // AppDataLocation of this program) and the journal in it, which the headless monitor also
    // takes by default.
    static QString defaultFolder();
    static QString defaultPath();

    // Creates the folder and opens the file, reading it through once: call it before polling.
    void open(const QString& path, const journal::SessionInfo& session);
    // A new writer with this session, unless the file is unavailable now.
    void startSession(const journal::SessionInfo& session);
    // A row that is no event of the engine (an acknowledgement); not passed to onRecorded.
    void record(journal::Entry entry);
    // Retries an unavailable file and runs retention when due.
    void tick();

    QString path() const { return path_; }
    bool isWriting() const;
    // The rows that wait in memory for the file to work again, oldest first: what would be
    // lost with the program. Empty once the file has taken them.
    std::vector<journal::Entry> waiting() const;

protected:
    void onEntry(journal::Entry& entry) override;

private:
    std::shared_ptr<journal::Journal> current() const;
    // After a record() or tick() of that writer: keeps the row if it waits, forgets them all
    // once none waits.
    void follow(const journal::Journal& journal, const journal::Entry* waitingEntry);

    std::function<void(const journal::ProgramMessage&)> onMessage;
    std::function<void(const journal::Entry&)> onRecorded;
    QString path_;
    mutable std::mutex mutex;
    std::shared_ptr<journal::Journal> journal_;
    mutable std::mutex waitingMutex;
    std::deque<journal::Entry> waiting_;
};
