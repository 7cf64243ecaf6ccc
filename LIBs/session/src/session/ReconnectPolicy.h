#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "rs485/SerialPort.h"
#include "session/ConverterWatch.h"

namespace session {

// When a port that did not open, or a converter that was lost, is tried again. One place
// decides, for the window and the headless monitor alike; the session opens the port and says
// how it went.
//
// - Busy at the start: another program (a modem manager probing a new converter, a terminal
//   left open) holds the port. It is tried again every kBusyRetry, and said once. Any other
//   reason at the start ends the try: the port named is wrong, and waiting would hide it.
// - Lost: the converter is watched for (its USB serial finds it again under another name).
//   Every report of the same loss after the first is one loss: a command list and the polling
//   thread both meet the dead port, and each says so. A loss while the policy waits already is
//   the same loss too.
// - Awaited from the start (a console switched on before its converter is plugged in): waited
//   for as after a loss, whatever the reason the first open failed; the open that then works is
//   a first connection, not a reconnection.
// - Found but not to be opened yet (udev may still be giving its node the group and the mode,
//   or a program took it first): tried again after kReopenRetry, and the reason is told after
//   kReportAfter failures in a row, so that a replug whose node gets its mode a moment late
//   leaves no row; once told, it is told again only when it changes. A converter gone again
//   before it opened is simply watched for again.
// - Held (the operator is choosing a port by hand): nothing is tried and the watch rests, so
//   the converter cannot come back under the operator's choice; released, the wait goes on.
// - Stopped: the wait ends at once, whatever it was waiting for; nothing is tried after it.
//
// The retry after a loss is a quarter of a second for both programs: a converter whose node
// is not ready yet is usually ready within that, and a fire monitor should be back on the bus
// as soon as it can be; trying a present port four times a second costs nothing.
//
// Not thread-safe: one thread (the session's) calls everything. Time comes from the injected
// clock only, so the tests decide what "later" is.
class ReconnectPolicy {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds kReopenRetry{250};
    static constexpr int kReportAfter = 8;
    static constexpr std::chrono::milliseconds kBusyRetry{1000};

    enum class State { Idle, Busy, Waiting };
    // What to do after a failed open: try again later (and tell why, now), or give up.
    enum class Verdict { Retry, RetryAndTell, GiveUp };

    ReconnectPolicy(ConverterWatch& watch, Clock clock);
    ReconnectPolicy(const ReconnectPolicy&) = delete;
    ReconnectPolicy& operator=(const ReconnectPolicy&) = delete;

    // The first open of `port` failed with `error`.
    Verdict startFailed(const std::string& port, rs485::OpenError error);
    // The link to `converter` is lost. True for a new loss (the wait begins), false for a
    // report of the loss being handled already.
    bool lost(const rs485::PortIdentity& converter);
    // The converter is waited for from the start: its first open failed (told next with
    // openFailed).
    void waitFor(const rs485::PortIdentity& converter);
    // Holds a wait while the operator chooses a port, and lets it go on.
    void hold();
    void release();
    // The path to open now, if its time has come; restarts a watch whose retry is due.
    std::optional<std::string> due();
    // The open of the path `due` gave failed with `error`.
    Verdict openFailed(rs485::OpenError error);
    // The open of the path `due` (or any other) worked: the wait is over.
    void opened();
    // Ends any wait; the watch is cancelled.
    void stop();

    State state() const { return state_; }
    // Whether the open now succeeding ends a wait for a lost converter (a reconnection).
    bool afterLoss() const { return state_ == State::Waiting && afterLoss_; }
    bool held() const { return held_; }
    // When due() has something to do without the watch waking the caller; none when only the
    // watch can.
    std::optional<std::chrono::steady_clock::time_point> nextTry() const {
        return held_ ? std::nullopt : retryAt;
    }

private:
    ConverterWatch& watch;
    Clock clock;
    State state_ = State::Idle;
    std::string busyPort;
    rs485::PortIdentity converter;
    int failures = 0;
    bool toldBusy = false;
    bool afterLoss_ = false;
    bool held_ = false;
    // The reason told last while waiting for the converter.
    std::optional<rs485::OpenError> told;
    void reset();
    std::optional<std::chrono::steady_clock::time_point> retryAt;
};

}  // namespace session
