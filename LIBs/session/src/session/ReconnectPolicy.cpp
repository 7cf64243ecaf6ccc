/*
 * Keeps the retry state between opens that the caller makes itself. startFailed() leads to Busy,
 * lost() and waitFor() to Waiting; due() then hands out a path when the retry time or the watch
 * allows it. Handing it out uses up that time or find, so the caller must answer with openFailed()
 * or opened(), or nothing further is tried.
 */
#include "session/ReconnectPolicy.h"

#include <utility>

namespace session {

ReconnectPolicy::ReconnectPolicy(ConverterWatch& watch, Clock clock)
    : watch(watch), clock(std::move(clock)) {}

ReconnectPolicy::Verdict ReconnectPolicy::startFailed(const std::string& port,
                                                      rs485::OpenError error) {
    if (error != rs485::OpenError::Busy) {
        stop();
        return Verdict::GiveUp;
    }
    state_ = State::Busy;
    busyPort = port;
    retryAt = clock() + kBusyRetry;
    // exchange gives the old value: the first busy failure is told, the later ones are silent
    // until reset() clears the flag.
    return std::exchange(toldBusy, true) ? Verdict::Retry : Verdict::RetryAndTell;
}

bool ReconnectPolicy::lost(const rs485::PortIdentity& lostConverter) {
    if (state_ == State::Waiting) {
        return false;
    }
    // Must come before the assignments below, as it clears the state and afterLoss_.
    reset();
    state_ = State::Waiting;
    afterLoss_ = true;
    converter = lostConverter;
    watch.start(converter);
    return true;
}

// Differs from lost() in leaving afterLoss_ false, and in starting over if a wait is already going
// on.
void ReconnectPolicy::waitFor(const rs485::PortIdentity& awaited) {
    reset();
    state_ = State::Waiting;
    converter = awaited;
    watch.start(converter);
}

void ReconnectPolicy::hold() {
    if (state_ == State::Idle || held_) {
        return;
    }
    // The state, the failure count and the reason last told are kept, so release() resumes the
    // same wait.
    held_ = true;
    watch.cancel();
}

void ReconnectPolicy::release() {
    if (!std::exchange(held_, false)) {
        return;
    }
    // A reopen delay left from before the hold is dropped and the watch starts at once; a busy
    // port gets a full new second.
    if (state_ == State::Waiting) {
        retryAt.reset();
        watch.start(converter);
    } else if (state_ == State::Busy) {
        retryAt = clock() + kBusyRetry;
    }
}

std::optional<std::string> ReconnectPolicy::due() {
    if (held_) {
        return std::nullopt;
    }
    switch (state_) {
        case State::Idle:
            return std::nullopt;
        case State::Busy:
            if (retryAt && clock() >= *retryAt) {
                retryAt.reset();
                return busyPort;
            }
            return std::nullopt;
        case State::Waiting:
            break;
    }
    if (std::optional<std::string> path = watch.takeFound()) {
        return path;
    }
    // Only restarts the watch. The path of a converter that is present comes from a later call,
    // through takeFound().
    if (retryAt && clock() >= *retryAt) {
        retryAt.reset();
        watch.start(converter);
    }
    return std::nullopt;
}

ReconnectPolicy::Verdict ReconnectPolicy::openFailed(rs485::OpenError error) {
    switch (state_) {
        case State::Idle:
            return Verdict::GiveUp;
        case State::Busy:
            return startFailed(busyPort, error);
        case State::Waiting:
            break;
    }
    if (error == rs485::OpenError::NoSuchPort) {
        // Gone again before it could be opened: the watch tells when it is back.
        watch.start(converter);
        return Verdict::Retry;
    }
    // There but not to be opened: a watch started now would find it at once, over and over.
    retryAt = clock() + kReopenRetry;
    ++failures;
    // Failures 1 to 7 are silent and the eighth is told. After that the count no longer matters:
    // only a reason other than the last one told is reported.
    const bool tell = told ? *told != error : failures >= kReportAfter;
    if (tell) {
        told = error;
    }
    return tell ? Verdict::RetryAndTell : Verdict::Retry;
}

void ReconnectPolicy::opened() {
    // An open by the operator's hand ends a wait as well as one the watch found.
    watch.cancel();
    reset();
}

void ReconnectPolicy::stop() {
    watch.cancel();
    reset();
}

// Leaves the watch alone, so each caller cancels or starts it itself. busyPort and converter keep
// old values, which are read only in the states that set them anew.
void ReconnectPolicy::reset() {
    state_ = State::Idle;
    retryAt.reset();
    failures = 0;
    toldBusy = false;
    afterLoss_ = false;
    held_ = false;
    told.reset();
}

}  // namespace session
