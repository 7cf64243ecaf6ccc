// The system model fed random state changes: each device must report exactly what a model written
// here from the rules of the comparison expects, in the fixed order, and a device is never found
// twice without being lost (or cleared) in between, nor lost while absent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "Check.h"
#include "rs485/FakeSerialPort.h"
#include "zorvel_protocol/Crc16.h"
#include "zorvel_protocol/newp/Answer.h"
#include "zorvel_protocol/oldp/Answer.h"
#include "zorvel_system/EventCreator.h"
#include "zorvel_system/StateChangeInfo.h"
#include "zorvel_system/System.h"
#include "zorvel_system/SystemControl.h"
#include "zorvel_system/SystemEventListener.h"

namespace {

using zorvel_system::DeviceEvent;
using zorvel_system::DeviceType;
using zorvel_system::LoopLineEvent;
using zorvel_system::StateChangeInfo;

// Reports in the order one update makes them; wrongProtocol comes alone.
enum Kind { Lost, Crc, Found, Type, Reset, Tamper, Outs, Power, Loop, Line, Wrong };

// One report in comparable form. number and state stay 0 for reports about the device as a whole,
// except that Wrong uses state for the variant, 1 being extended. {Loop, 5, 2, 6} says that loop 2
// of device 5 went to state 6.
struct Report {
    Kind kind;
    int address;
    int number = 0;
    int state = 0;
    // All four fields count, so comparing two vectors of reports checks their number, order and
    // content at once.
    bool operator==(const Report& o) const {
        return kind == o.kind && address == o.address && number == o.number && state == o.state;
    }
};

// Turns each listener call into a Report, in the order the calls come. The main loop empties the
// list before every operation and compares it with the model's after.
class Recorder : public zorvel_system::SystemEventListener {
public:
    std::vector<Report> reports;

    void onDeviceFound(const DeviceEvent& e) override { add(Found, e); }
    void onDeviceLost(const DeviceEvent& e) override { add(Lost, e); }
    void onCrcError(const DeviceEvent& e) override { add(Crc, e); }
    void onDeviceReset(const DeviceEvent& e) override { add(Reset, e); }
    void onTamper(const DeviceEvent& e) override { add(Tamper, e); }
    void onOutsFailure(const DeviceEvent& e) override { add(Outs, e); }
    void onBadPower(const DeviceEvent& e) override { add(Power, e); }
    void onDeviceType(const DeviceEvent& e) override { add(Type, e); }
    void onWrongProtocol(const DeviceEvent& e) override {
        // The variant is read from the event's text: the Russian word for "extended" gives 1, any
        // other text 0, the same coding as in Model::wrongProtocol. Rewording that text breaks the
        // comparison.
        add(Wrong, e, 0, e.text().find("расширенный") != std::string::npos ? 1 : 0);
    }
    void onLoopChanged(const LoopLineEvent& e) override { add(Loop, e, e.number(), e.state()); }
    void onLineChanged(const LoopLineEvent& e) override { add(Line, e, e.number(), e.state()); }

private:
    // Every event passes through here, so each one is also checked to have a printable form.
    void add(Kind kind, const DeviceEvent& e, int number = 0, int state = 0) {
        FUZZ_CHECK(!e.toString().empty());
        reports.push_back({kind, e.address(), number, state});
    }
};

// One device as the rules describe it.
struct Model {
    bool present = false;
    // This flag and the four below are latches: the first sight of a condition sets one and makes
    // a report, and repeats stay quiet until something lowers it.
    bool wrong = false;
    bool resetReceived = false;
    bool tamper = false;
    bool outs = false;
    bool power = false;
    // 0 stands for an absent device's state and 1 is where finding or resetting puts it.
    std::array<int, 4> states{0, 0, 0, 0};  // loop 1, loop 2, line 3, line 4
    DeviceType type;

    void setStates(int value) { states = {value, value, value, value}; }

    // Used both for a lost device and for clearAll. power is not in the list; found() lowers it
    // before it is compared again.
    void clear() {
        present = wrong = resetReceived = tamper = outs = false;
        setStates(0);
        type = DeviceType();
    }
    // A reset ordered from our side makes no report and keeps presence and type. It does not ask
    // whether the device is present: an absent one gets states of 1 and stays absent.
    void reset() {
        wrong = resetReceived = tamper = outs = power = false;
        setStates(1);
    }
    // type is not touched: it is at its default here, so update() reports a type only if the
    // answer's differs from that default.
    void found(int address, std::vector<Report>& out) {
        present = true;
        wrong = resetReceived = tamper = outs = power = false;
        setStates(1);
        out.push_back({Found, address});
    }
    // The steps run in the order of the reports, so moving one changes what is expected. Each
    // early return leaves everything after it as it was.
    void update(const StateChangeInfo& info, int address, std::vector<Report>& out) {
        // One missing answer is enough to lose a present device; for an absent one it falls
        // through to the next check and changes nothing.
        if (present && info.noAnswer) {
            clear();
            out.push_back({Lost, address});
            return;
        }
        // An answer of the wrong length is ignored: a present device stays present and no latch
        // moves.
        if (info.noAnswer || info.badSize) {
            return;
        }
        // Nothing is latched here, so each further bad check sum is reported again. It does not
        // make an absent device found, and it is kept quiet once a wrong protocol has been
        // reported.
        if (info.crcError) {
            if (present && !wrong) {
                out.push_back({Crc, address});
            }
            return;
        }
        if (!present) {
            found(address, out);
        }
        if (info.type != type) {
            type = info.type;
            out.push_back({Type, address});
        }
        // Latches and states are put back before the rest of the answer is looked at, so whatever
        // persists is reported anew. A device with tamper already latched whose answer carries
        // both the reset and tamper gives Reset, then Tamper.
        if (info.resetReceived) {
            wrong = tamper = outs = power = false;
            setStates(1);
            resetReceived = true;
            out.push_back({Reset, address});
        }
        // Only the rise is reported. An answer without the flag does not lower the latch, so
        // tamper that comes and goes between resets is reported once. The next two work alike.
        if (!tamper && info.tamper) {
            tamper = true;
            out.push_back({Tamper, address});
        }
        if (!outs && info.outsFailure) {
            outs = true;
            out.push_back({Outs, address});
        }
        if (!power && info.badPower) {
            power = true;
            out.push_back({Power, address});
        }
        const int decoded[4] = {info.loop1, info.loop2, info.line3, info.line4};
        for (int i = 0; i < 4; ++i) {
            if (decoded[i] != 0 && decoded[i] != states[i]) {
                states[i] = decoded[i];
                out.push_back({i < 2 ? Loop : Line, address, i + 1, decoded[i]});
            }
        }
    }
    // Another protocol's answer still proves that a device is there, so an absent one is found
    // first. A second call is quiet even if it names the other variant, until wrong is lowered.
    void wrongProtocol(bool extended, int address, std::vector<Report>& out) {
        if (!present) {
            found(address, out);
        }
        if (!wrong) {
            wrong = true;
            out.push_back({Wrong, address, 0, extended ? 1 : 0});
        }
    }
};

// Compares the state itself, which also catches a change that came without a report, such as after
// resetDevice.
void checkDevice(const zorvel_system::Device& d, const Model& m) {
    FUZZ_CHECK(d.present() == m.present);
    FUZZ_CHECK(d.wrongProtocolReported() == m.wrong);
    FUZZ_CHECK(d.resetReceived() == m.resetReceived);
    FUZZ_CHECK(d.tamper() == m.tamper && d.outsFailure() == m.outs);
    if (m.present) {
        // While absent the bad-voltage latch is left as it was; it is cleared when found again.
        FUZZ_CHECK(d.badPower() == m.power);
    }
    // Numbering runs on from loops to lines, matching the i + 1 of Model::update.
    FUZZ_CHECK(d.loop1().number() == 1 && d.loop2().number() == 2);
    FUZZ_CHECK(d.line3().number() == 3 && d.line4().number() == 4);
    FUZZ_CHECK(d.loop1().state() == m.states[0] && d.loop2().state() == m.states[1]);
    FUZZ_CHECK(d.line3().state() == m.states[2] && d.line4().state() == m.states[3]);
    FUZZ_CHECK(d.type() == m.type);
}

// Makes the input of one update in two ways: a quarter of the values of how decode an answer built
// from raw bytes, the rest fill the fields directly.
StateChangeInfo randomInfo(FuzzedDataProvider& data) {
    StateChangeInfo info;
    const uint8_t how = data.ConsumeIntegral<uint8_t>();
    if (how < 0x40) {
        // Decoded from an answer, mostly with a good check sum.
        const bool extended = (how & 1) != 0;
        std::vector<uint16_t> words;
        const std::size_t length = extended ? 10 : 7;
        for (std::size_t i = 0; i < length; ++i) {
            words.push_back(data.ConsumeIntegral<uint8_t>());
        }
        // True for 48 of the 64 values that get here, so three answers in four are sound and the
        // others keep random last bytes.
        if ((how & 0x30) != 0) {
            // The sum covers all but the last two characters and goes in low byte first: 0xA1B2 is
            // stored as 0xB2, 0xA1.
            const uint16_t crc = zorvel_protocol::crc16(words.begin(), words.end() - 2);
            words[length - 2] = crc & 0xFF;
            words[length - 1] = crc >> 8;
        }
        if (extended) {
            zorvel_protocol::newp::Answer a;
            a.words = words;
            return StateChangeInfo(a);
        }
        zorvel_protocol::oldp::Answer a;
        a.words = words;
        return StateChangeInfo(a);
    }
    // Any combination of what a decoded answer can hold.
    const uint8_t flags = data.ConsumeIntegral<uint8_t>();
    // The three faults ask for different low bits of how, so they cannot mix, except that noAnswer
    // brings badSize with it as an empty answer does. With how = 0x41 only badSize can be set, and
    // only if flags has 0x02.
    info.noAnswer = (flags & 0x01) != 0 && (how & 0x03) == 0;
    info.badSize = info.noAnswer || ((flags & 0x02) != 0 && (how & 0x07) == 1);
    info.crcError = !info.badSize && (flags & 0x04) != 0 && (how & 0x03) == 2;
    const bool decoded = !info.badSize && !info.crcError;
    // A faulty answer leaves the fields below at their defaults, as nothing is read out of one
    // when it is decoded.
    if (decoded) {
        // Needs a bit of how as well as its flag, so resets come up less often than the faults
        // they would wipe out.
        info.resetReceived = (flags & 0x08) != 0 && (how & 0x04) != 0;
        info.tamper = (flags & 0x10) != 0;
        info.outsFailure = (flags & 0x20) != 0;
        info.badPower = (flags & 0x40) != 0;
        info.loop1 = data.ConsumeIntegralInRange<int>(0, 10);
        info.loop2 = data.ConsumeIntegralInRange<int>(0, 10);
        info.line3 = data.ConsumeIntegralInRange<int>(0, 3);
        info.line4 = data.ConsumeIntegralInRange<int>(0, 3);
        info.type.setType(data.ConsumeIntegralInRange<unsigned>(0, 9));
        info.type.setTypeBit4((flags & 0x80) != 0);
    }
    return info;
}

struct Fixture {
    Fixture() : control(std::make_unique<rs485::testing::FakeSerialPort>()) {
        // Set in the body, when recorder has been built. Events reach this very member, so the
        // fixture has to stay where it is.
        control.setListener(&recorder);
    }
    zorvel_system::SystemControl control;  // the events' way out to the listener
    Recorder recorder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    // Shared by all inputs, while the system and the models are new for each; the reports left in
    // it are cleared before every operation.
    static Fixture fixture;
    Recorder& recorder = fixture.recorder;
    FuzzedDataProvider data(bytes, size);
    zorvel_system::System system;
    std::map<int, Model> models;
    // What the listener has heard: present from found to lost.
    std::map<int, bool> heardPresent;
    // A short list makes the same devices come up again and again, so their states build up. It
    // takes in both sides of 63/64 and 127/128 and two addresses far from any device.
    static constexpr int kAddresses[] = {0, 1, 2, 63, 64, 127, 128, -1, 100000};

    while (data.remaining_bytes() > 0) {
        const int address = data.PickValueInArray(kAddresses);
        const bool inside = address >= 0 && address < zorvel_system::System::kDeviceCount;
        // All outside addresses share the entry -1, which no operation updates. expected stays
        // empty for them, so any report they cause fails.
        Model& model = models[inside ? address : -1];
        std::vector<Report> expected;
        recorder.reports.clear();
        const uint8_t op = data.ConsumeIntegral<uint8_t>();
        {
            zorvel_system::EventCreator creator(fixture.control, address);
            // op shares out the work: 192 of 256 values update, 32 report a wrong protocol, 8
            // reset, 8 take the reset note and 4 clear everything. From 0xF4 up nothing is done
            // and only the checks run.
            if (op < 0xC0) {
                const StateChangeInfo info = randomInfo(data);
                system.update(address, info, creator);
                if (inside) {
                    model.update(info, address, expected);
                }
            } else if (op < 0xE0) {
                const bool extended = data.ConsumeBool();
                system.wrongProtocol(address, extended, creator);
                if (inside) {
                    model.wrongProtocol(extended, address, expected);
                }
            } else if (op < 0xE8) {
                system.resetDevice(address);
                if (inside) {
                    model.reset();
                }
            } else if (op < 0xF0) {
                // The polling loop takes the reset note.
                system.device(address).setResetReceived(false);
                if (inside) {
                    model.resetReceived = false;
                }
            } else if (op < 0xF4) {
                system.clearAll();
                for (auto& entry : models) {
                    if (entry.first >= 0) {
                        entry.second.clear();
                    }
                }
                // clearAll makes no Lost reports, so what the listener heard is dropped by hand;
                // otherwise the next Found would look like a second one.
                heardPresent.clear();
            }
        }
        FUZZ_CHECK(recorder.reports == expected);
        // Below Lost, which is 0, so any kind may come first. The order check compares enumerator
        // values and so depends on the order in which Kind declares them.
        int lastKind = -1;
        for (const Report& r : recorder.reports) {
            FUZZ_CHECK(r.address == address);
            // One poll's reports come in the fixed order; only loops and lines come twice.
            FUZZ_CHECK(r.kind > lastKind ||
                       ((r.kind == Loop || r.kind == Line) && r.kind == lastKind));
            lastKind = r.kind;
            if (r.kind == Found) {
                // heardPresent is built from the reports alone, apart from the model, and an
                // address not heard of yet counts as absent.
                FUZZ_CHECK(!heardPresent[address]);
                heardPresent[address] = true;
            } else if (r.kind == Lost) {
                FUZZ_CHECK(heardPresent[address]);
                heardPresent[address] = false;
            } else {
                // Everything else, a check sum error included, may only be heard between found and
                // lost.
                FUZZ_CHECK(heardPresent[address]);
            }
            if (r.kind == Loop) {
                // State 0 is never reported, as it means that nothing was decoded.
                FUZZ_CHECK(r.state >= 1 && r.state <= 10);
            } else if (r.kind == Line) {
                FUZZ_CHECK(r.state >= 1 && r.state <= 3);
            }
        }
        if (inside) {
            // Runs after every operation, including those that report nothing.
            checkDevice(system.device(address), model);
        } else {
            // The stand-in for addresses outside the bus stays as built.
            checkDevice(system.device(address), Model());
        }
    }
    return 0;
}
