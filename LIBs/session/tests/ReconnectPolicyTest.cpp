/*
 * Runs scripted sequences of failures, losses and finds against ReconnectPolicy and checks its
 * answer after every step. A case is a list of steps, each holding one action and what must be
 * true once it is done: the word the call gave, the policy's state and how many watches have been
 * started. The policy gets a fake watch and a clock that moves only when a step says so, so waits
 * of seconds take no real time. Steps build on the ones before them, so inserting or removing one
 * can change the expected counts in the rest of its case.
 */
#include "session/ReconnectPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace session {
namespace {

using State = ReconnectPolicy::State;
using rs485::OpenError;

// A watch the test makes find the converter.
class FakeWatch : public ConverterWatch {
public:
    // A new watch forgets an earlier find, so a converter found before a restart cannot be handed
    // out after it.
    void start(const rs485::PortIdentity& wanted) override {
        ++starts;
        watching = wanted;
        found.reset();
    }
    // Hands a find out once: the exchange empties the field, and the next call gives nothing until
    // another Find step fills it.
    std::optional<std::string> takeFound() override { return std::exchange(found, std::nullopt); }
    void cancel() override {
        ++cancels;
        found.reset();
    }

    int starts = 0;
    int cancels = 0;
    rs485::PortIdentity watching;
    // Written directly by Find steps, even when no watch runs. The stop case uses this: the find
    // lies here after Stop, and due() must still give nothing.
    std::optional<std::string> found;
};

// Only StartFails, Lose, Due, OpenFails and AfterLoss produce a word to compare; the other acts
// leave the result empty.
enum class Act {
    StartFails,  // the first open failed with `error`
    Lose,        // a report of the loss
    Find,        // the watch finds the converter at `path`
    Due,         // what is to be opened now
    OpenFails,   // the open of what Due gave failed with `error`
    Opened,
    Advance,  // `ms` pass
    Stop,
    WaitFor,  // the converter is awaited from the start
    Hold,     // the operator chooses a port
    Release,
    AfterLoss,  // whether an open now is a reconnection: "yes" or "no"
};

// Filled by position, so a step that needs a later field has to spell out the ones before it: an
// Advance gives an empty path and OpenError::None to reach `ms`.
struct Step {
    Act act;
    // What the call gave: for Lose "new" or "same"; for a failure "retry", "tell" or "give up";
    // for Due the path or "-". Empty for the rest.
    std::string result;
    // The state after the act, not before it.
    State state;
    // Watches started so far.
    int starts;
    // Read by Find only.
    std::string path = {};
    // Read by StartFails and OpenFails only.
    OpenError error = OpenError::None;
    int ms = 0;
};

// The name appears in the trace of a failed check, together with the step's number.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

// The port tried at the start and the path in the converter's identity. kFound differs from it, so
// a Due that gives kFound proves the path came from the watch and not from the identity.
const char* const kPort = "/dev/ttyUSB0";
const char* const kFound = "/dev/ttyUSB1";

// One try at a converter that is there but does not open: found, taken, refused.
std::vector<Step> refusedOnce(int startsBefore, const std::string& result) {
    // `startsBefore` is the number of watches started so far; the sequence ends with one more, so
    // a caller must raise its own count by one per use. The refusal leaves the count alone, and at
    // 249 ms due() still starts nothing. One more millisecond makes 250, and it is the due() call
    // after it, not the passing of time, that starts the next watch.
    return {
        {Act::Find, "", State::Waiting, startsBefore, kFound},
        {Act::Due, kFound, State::Waiting, startsBefore},
        {Act::OpenFails, result, State::Waiting, startsBefore, "", OpenError::PermissionDenied},
        // Not watched again at once: the watch would find it again straight away.
        {Act::Advance, "", State::Waiting, startsBefore, "", OpenError::None, 249},
        {Act::Due, "-", State::Waiting, startsBefore},
        {Act::Advance, "", State::Waiting, startsBefore, "", OpenError::None, 1},
        {Act::Due, "-", State::Waiting, startsBefore + 1},
    };
}

std::vector<Case> cases() {
    // The count of starts tells the two kinds of wait apart. A busy port is retried by the clock,
    // due again at 999 + 1 = 1000 ms, and its count stays 0. A lost converter is watched for, and
    // an open failing with NoSuchPort starts the next watch within the same step, 1 to 2, without
    // the 250 ms pause of a refusal.
    std::vector<Case> all = {
        {"lost during the start-of-polling reset: the command list and the polling thread both "
         "report it",
         {
             {Act::Lose, "new", State::Waiting, 1},
             {Act::Lose, "same", State::Waiting, 1},
             {Act::Find, "", State::Waiting, 1, kFound},
             {Act::Due, kFound, State::Waiting, 1},
             {Act::Opened, "", State::Idle, 1},
             // A later loss is a loss of its own.
             {Act::Lose, "new", State::Waiting, 2},
         }},
        {"lost during a command list, the converter gone again before it opened",
         {
             {Act::Lose, "new", State::Waiting, 1},
             {Act::Due, "-", State::Waiting, 1},
             {Act::Lose, "same", State::Waiting, 1},
             {Act::Find, "", State::Waiting, 1, kFound},
             {Act::Due, kFound, State::Waiting, 1},
             {Act::OpenFails, "retry", State::Waiting, 2, "", OpenError::NoSuchPort},
             {Act::Find, "", State::Waiting, 2, kPort},
             {Act::Due, kPort, State::Waiting, 2},
             {Act::Opened, "", State::Idle, 2},
         }},
        {"stop while waiting: what the watch found meanwhile is not opened",
         {
             {Act::Lose, "new", State::Waiting, 1},
             {Act::Stop, "", State::Idle, 1},
             {Act::Find, "", State::Idle, 1, kFound},
             {Act::Due, "-", State::Idle, 1},
             {Act::Advance, "", State::Idle, 1, "", OpenError::None, 5000},
             {Act::Due, "-", State::Idle, 1},
         }},
        {"busy port at start: tried every second, told once",
         {
             {Act::StartFails, "tell", State::Busy, 0, "", OpenError::Busy},
             {Act::Due, "-", State::Busy, 0},
             {Act::Advance, "", State::Busy, 0, "", OpenError::None, 999},
             {Act::Due, "-", State::Busy, 0},
             {Act::Advance, "", State::Busy, 0, "", OpenError::None, 1},
             {Act::Due, kPort, State::Busy, 0},
             {Act::OpenFails, "retry", State::Busy, 0, "", OpenError::Busy},
             {Act::Advance, "", State::Busy, 0, "", OpenError::None, 1000},
             {Act::Due, kPort, State::Busy, 0},
             {Act::Opened, "", State::Idle, 0},
         }},
        {"busy port at start that then goes: the wrong port is not waited for",
         {
             {Act::StartFails, "tell", State::Busy, 0, "", OpenError::Busy},
             {Act::Advance, "", State::Busy, 0, "", OpenError::None, 1000},
             {Act::Due, kPort, State::Busy, 0},
             {Act::OpenFails, "give up", State::Idle, 0, "", OpenError::NoSuchPort},
             {Act::Advance, "", State::Idle, 0, "", OpenError::None, 1000},
             {Act::Due, "-", State::Idle, 0},
         }},
        {"stop while a busy port is waited for",
         {
             {Act::StartFails, "tell", State::Busy, 0, "", OpenError::Busy},
             {Act::Stop, "", State::Idle, 0},
             {Act::Advance, "", State::Idle, 0, "", OpenError::None, 1000},
             {Act::Due, "-", State::Idle, 0},
         }},
        {"any other reason at the start ends the try",
         {
             {Act::StartFails, "give up", State::Idle, 0, "", OpenError::PermissionDenied},
             {Act::Due, "-", State::Idle, 0},
         }},
    };
    // A port that appears but cannot be opened yet: tried again soon, the reason told once
    // after kReportAfter failures in a row, and the next loss counts from nought.
    Case refused{"a port that appears but cannot be opened yet",
                 {{Act::Lose, "new", State::Waiting, 1}}};
    // Mirrors the expected count of watches; the loss above has started the first.
    int starts = 1;
    // Goes one failure past kReportAfter to show that the same reason is not told twice. Were the
    // limit 3, the words would be retry, retry, tell, retry.
    for (int failure = 1; failure <= ReconnectPolicy::kReportAfter + 1; ++failure) {
        const std::vector<Step> once =
            refusedOnce(starts++, failure == ReconnectPolicy::kReportAfter ? "tell" : "retry");
        refused.steps.insert(refused.steps.end(), once.begin(), once.end());
    }
    refused.steps.push_back({Act::Find, "", State::Waiting, starts, kFound});
    refused.steps.push_back({Act::Due, kFound, State::Waiting, starts});
    refused.steps.push_back({Act::Opened, "", State::Idle, starts});
    // The new loss starts a watch of its own, hence the increment before the value is used.
    refused.steps.push_back({Act::Lose, "new", State::Waiting, ++starts});
    // Stops one short of the limit, so every word is "retry": failures from before the successful
    // open do not count towards this loss.
    for (int failure = 1; failure < ReconnectPolicy::kReportAfter; ++failure) {
        const std::vector<Step> once = refusedOnce(starts++, "retry");
        refused.steps.insert(refused.steps.end(), once.begin(), once.end());
    }
    all.push_back(refused);

    // Awaited from the start: a first connection, not a reconnection; the reason is told as
    // after a loss, and again whenever it changes.
    Case awaited{
        "awaited from the start, refused for one reason and then another",
        {{Act::WaitFor, "", State::Waiting, 1}, {Act::AfterLoss, "no", State::Waiting, 1}}};
    // A new script with a new policy: WaitFor has started its first watch.
    starts = 1;
    // Ends exactly on the failure that is told, so the steps after it begin with the first reason
    // already reported.
    for (int failure = 1; failure <= ReconnectPolicy::kReportAfter; ++failure) {
        const std::vector<Step> once =
            refusedOnce(starts++, failure == ReconnectPolicy::kReportAfter ? "tell" : "retry");
        awaited.steps.insert(awaited.steps.end(), once.begin(), once.end());
    }
    // The changed reason is told on its first failure, without counting up to kReportAfter again,
    // and its repeat is a plain retry. Busy here keeps the state Waiting, unlike Busy at the
    // start, because the converter is still being waited for.
    const std::vector<Step> otherReason = {
        {Act::Find, "", State::Waiting, starts, kFound},
        {Act::Due, kFound, State::Waiting, starts},
        {Act::OpenFails, "tell", State::Waiting, starts, "", OpenError::Busy},
        {Act::Advance, "", State::Waiting, starts, "", OpenError::None, 250},
        {Act::Due, "-", State::Waiting, starts + 1},
        {Act::Find, "", State::Waiting, starts + 1, kFound},
        {Act::Due, kFound, State::Waiting, starts + 1},
        {Act::OpenFails, "retry", State::Waiting, starts + 1, "", OpenError::Busy},
        {Act::Advance, "", State::Waiting, starts + 1, "", OpenError::None, 250},
        {Act::Due, "-", State::Waiting, starts + 2},
        {Act::Find, "", State::Waiting, starts + 2, kFound},
        {Act::Due, kFound, State::Waiting, starts + 2},
        {Act::Opened, "", State::Idle, starts + 2},
        {Act::AfterLoss, "no", State::Idle, starts + 2},
    };
    awaited.steps.insert(awaited.steps.end(), otherReason.begin(), otherReason.end());
    all.push_back(awaited);

    // While held, the state stays Waiting but due() gives nothing, even with a find at hand.
    // Release starts a fresh watch, 1 to 2, which drops that find, so the converter must be found
    // again. After Opened, a Release has no wait to resume: the state stays Idle and the count
    // stays 2.
    all.push_back({"the operator chooses a port while the lost converter is waited for",
                   {
                       {Act::Lose, "new", State::Waiting, 1},
                       {Act::AfterLoss, "yes", State::Waiting, 1},
                       {Act::Hold, "", State::Waiting, 1},
                       // Back under the operator's dialog: not taken.
                       {Act::Find, "", State::Waiting, 1, kFound},
                       {Act::Due, "-", State::Waiting, 1},
                       // The choice did not open: the wait goes on, for a loss still.
                       {Act::Release, "", State::Waiting, 2},
                       {Act::AfterLoss, "yes", State::Waiting, 2},
                       {Act::Find, "", State::Waiting, 2, kFound},
                       {Act::Hold, "", State::Waiting, 2},
                       {Act::Due, "-", State::Waiting, 2},
                       // The choice opened: nothing is waited for any more.
                       {Act::Opened, "", State::Idle, 2},
                       {Act::Release, "", State::Idle, 2},
                       {Act::Find, "", State::Idle, 2, kFound},
                       {Act::Due, "-", State::Idle, 2},
                   }});
    // The 5000 ms spent held are well past the 250 ms pause, yet due() starts no watch. Release
    // starts it itself, in its own step, without a due() call.
    all.push_back({"a port that does not open held and released: tried again at once",
                   {
                       {Act::WaitFor, "", State::Waiting, 1},
                       {Act::OpenFails, "retry", State::Waiting, 1, "", OpenError::NotSerialPort},
                       {Act::Hold, "", State::Waiting, 1},
                       {Act::Advance, "", State::Waiting, 1, "", OpenError::None, 5000},
                       {Act::Due, "-", State::Waiting, 1},
                       {Act::Release, "", State::Waiting, 2},
                   }});
    return all;
}

std::string verdictWord(ReconnectPolicy::Verdict verdict) {
    switch (verdict) {
        case ReconnectPolicy::Verdict::Retry:
            return "retry";
        case ReconnectPolicy::Verdict::RetryAndTell:
            return "tell";
        case ReconnectPolicy::Verdict::GiveUp:
            return "give up";
    }
    // Matches no expected word, so a verdict without a case above fails the check.
    return "?";
}

TEST(ReconnectPolicyTest, DecidesWhenToTryAgainAndWhenToTell) {
    for (const Case& c : cases()) {
        // The policy works on this very watch and on `now` below, so both are declared before it
        // and outlive it.
        FakeWatch watch;
        std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
        // Captured by reference, so an Advance step changes the time the policy reads next.
        ReconnectPolicy policy(watch, [&now] { return now; });
        const rs485::PortIdentity converter{kPort, "A50285BI"};
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i + 1));
            // Fresh for each step, so an act without an answer compares as empty.
            std::string result;
            switch (step.act) {
                case Act::StartFails:
                    // Always kPort, which is why Due gives kPort once a busy port's second has
                    // passed.
                    result = verdictWord(policy.startFailed(kPort, step.error));
                    break;
                case Act::Lose:
                    result = policy.lost(converter) ? "new" : "same";
                    break;
                case Act::Find:
                    watch.found = step.path;
                    break;
                case Act::Due:
                    // More than a query: due() may start the next watch, so a Due step can raise
                    // the count of starts.
                    result = policy.due().value_or("-");
                    break;
                case Act::OpenFails:
                    result = verdictWord(policy.openFailed(step.error));
                    break;
                case Act::Opened:
                    policy.opened();
                    break;
                case Act::Advance:
                    // Moves the clock only; the policy notices at its next call.
                    now += std::chrono::milliseconds(step.ms);
                    break;
                case Act::Stop:
                    policy.stop();
                    break;
                case Act::WaitFor:
                    policy.waitFor(converter);
                    break;
                case Act::Hold:
                    policy.hold();
                    break;
                case Act::Release:
                    policy.release();
                    break;
                case Act::AfterLoss:
                    result = policy.afterLoss() ? "yes" : "no";
                    break;
            }
            // A failed expectation does not end the case, and later steps may then fail as a
            // consequence: the first failure reported for a case is the one to look at.
            EXPECT_EQ(result, step.result);
            EXPECT_EQ(policy.state(), step.state);
            EXPECT_EQ(watch.starts, step.starts);
            // Before the first start there is no wanted converter to compare. Afterwards the watch
            // must have been asked for the lost one, matched by its serial because its path may
            // change.
            if (watch.starts > 0) {
                EXPECT_EQ(watch.watching.usbSerial, converter.usbSerial);
            }
        }
    }
}

}  // namespace
}  // namespace session
