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
    return std::exchange(toldBusy, true) ? Verdict::Retry : Verdict::RetryAndTell;
}

bool ReconnectPolicy::lost(const rs485::PortIdentity& lostConverter) {
    if (state_ == State::Waiting) {
        return false;
    }
    state_ = State::Waiting;
    converter = lostConverter;
    failures = 0;
    retryAt.reset();
    watch.start(converter);
    return true;
}

std::optional<std::string> ReconnectPolicy::due() {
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
    return ++failures == kReportAfter ? Verdict::RetryAndTell : Verdict::Retry;
}

void ReconnectPolicy::opened() {
    state_ = State::Idle;
    retryAt.reset();
    failures = 0;
    toldBusy = false;
}

void ReconnectPolicy::stop() {
    watch.cancel();
    state_ = State::Idle;
    retryAt.reset();
    failures = 0;
    toldBusy = false;
}

}  // namespace session
