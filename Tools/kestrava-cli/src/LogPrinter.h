#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "journal/Entry.h"
#include "zorvel_system/SystemEventListener.h"

namespace kestrava_cli {

// The operator's log on a stream: every event's log line, one per line, flushed at once, from
// whichever engine thread raises it. After the first lost-converter report the printer falls
// silent, as the operator's window does: the polling thread keeps reporting the same loss at
// every poll until it is stopped. Once it is, rearm() lets the next loss be told again.
//
// In JSON, a line needs the event's row in the journal (its id and session), which the journal's
// listener passes to printEntry() before the event reaches this printer; the callbacks then
// only watch for the loss.
class LogPrinter : public zorvel_system::SystemEventListener {
public:
    enum class Format { Text, Json };

    // `lost` is called once, on the engine thread, after the line of the first loss is out;
    // `outputFailed` once when the stream refuses a line.
    LogPrinter(std::FILE* out, Format format, std::function<void()> lost,
               std::function<void()> outputFailed);

    bool converterLost() const { return lost_; }
    // Only after polling and the port are closed: nothing may report the old loss any more.
    void rearm() { lost_ = false; }

    // The JSON line of a row; an id of 0 (no journal, or the row waits in memory) is null, and
    // so is its session.
    void printEntry(const journal::Entry& entry);
    static std::string jsonLine(const journal::Entry& entry);
    // A row the monitor makes itself (an acknowledgement), which no event callback brings: its
    // log line, or its JSON line.
    void printOwnEntry(const journal::Entry& entry);

    void onSystemMessage(const zorvel_system::SystemEvent& event) override;
    void onDisconnect(const zorvel_system::SystemEvent& event) override;
    void onCommand(const zorvel_system::CommandEvent& event) override;
    void onAnswer(const zorvel_system::DeviceEvent& event) override;
    void onDeviceFound(const zorvel_system::DeviceEvent& event) override;
    void onDeviceLost(const zorvel_system::DeviceEvent& event) override;
    void onWrongProtocol(const zorvel_system::DeviceEvent& event) override;
    void onCrcError(const zorvel_system::DeviceEvent& event) override;
    void onDeviceReset(const zorvel_system::DeviceEvent& event) override;
    void onTamper(const zorvel_system::DeviceEvent& event) override;
    void onOutsFailure(const zorvel_system::DeviceEvent& event) override;
    void onBadPower(const zorvel_system::DeviceEvent& event) override;
    void onLoopChanged(const zorvel_system::LoopLineEvent& event) override;
    void onLineChanged(const zorvel_system::LoopLineEvent& event) override;
    void onDeviceType(const zorvel_system::DeviceEvent& event) override;

private:
    void print(const zorvel_system::SystemEvent& event);
    void write(const std::string& line);

    std::FILE* out;
    Format format;
    std::function<void()> lostCallback;
    std::function<void()> outputFailedCallback;
    std::mutex mutex;
    std::atomic<bool> lost_{false};
    bool failed = false;
};

}  // namespace kestrava_cli
