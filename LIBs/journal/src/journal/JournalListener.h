#pragma once

#include <cstdint>
#include <functional>

#include "journal/Entry.h"
#include "zorvel_system/SystemEventListener.h"

namespace journal {

class Journal;

// The row of an event as the given callback received it. The event's stamp has whole seconds;
// `nowMs` supplies the milliseconds when it falls in the same second, so that rows of one
// second keep their order in time as well as in id.
Entry entryFor(const char* kind, const zorvel_system::SystemEvent& event, std::int64_t nowMs);

// Turns every event callback into its row, under its kind, and hands the row to onEntry: the
// journal's listener, and a printer that wants the journal's fields (JSON lines), share it.
// The current address is progress, not an event, and makes no row.
class EntryListener : public zorvel_system::SystemEventListener {
public:
    // `clock` gives UTC milliseconds; the system clock when empty.
    explicit EntryListener(std::function<std::int64_t()> clock = {});

    void onSystemMessage(const zorvel_system::SystemEvent& event) final;
    void onDisconnect(const zorvel_system::SystemEvent& event) final;
    void onCommand(const zorvel_system::CommandEvent& event) final;
    void onAnswer(const zorvel_system::DeviceEvent& event) final;
    void onDeviceFound(const zorvel_system::DeviceEvent& event) final;
    void onDeviceLost(const zorvel_system::DeviceEvent& event) final;
    void onWrongProtocol(const zorvel_system::DeviceEvent& event) final;
    void onCrcError(const zorvel_system::DeviceEvent& event) final;
    void onDeviceReset(const zorvel_system::DeviceEvent& event) final;
    void onTamper(const zorvel_system::DeviceEvent& event) final;
    void onOutsFailure(const zorvel_system::DeviceEvent& event) final;
    void onBadPower(const zorvel_system::DeviceEvent& event) final;
    void onLoopChanged(const zorvel_system::LoopLineEvent& event) final;
    void onLineChanged(const zorvel_system::LoopLineEvent& event) final;
    void onDeviceType(const zorvel_system::DeviceEvent& event) final;

protected:
    // On the engine's thread, from any of them at once: see SystemEventListener.
    virtual void onEntry(Entry& entry) = 0;

private:
    void handle(const char* kind, const zorvel_system::SystemEvent& event);

    std::function<std::int64_t()> clock;
};

// Records every event into a journal. `recorded`, when given, then gets the entry with its id
// and session (id 0 when it went to the backlog): a printer of the journal's fields hangs there.
class JournalListener : public EntryListener {
public:
    explicit JournalListener(Journal& journal, std::function<void(const Entry&)> recorded = {});

protected:
    void onEntry(Entry& entry) override;

private:
    Journal& journal;
    std::function<void(const Entry&)> recorded;
};

}  // namespace journal
