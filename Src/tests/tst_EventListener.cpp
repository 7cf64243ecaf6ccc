/*
 * Raises EventListener callbacks on a plain std::thread and checks which signals come out, in what
 * order and on which thread. A Recorder living in the test's thread is joined to the listener by
 * blocking queued connections and turns each slot call into a short text, which is compared with a
 * table of expected texts. Because the worker sleeps inside an emit until the slot has run, the
 * test thread has to keep its event loop turning before it joins the worker. The last test cuts
 * the connections and checks that the worker then finishes with no event loop to help it.
 */
#include <QStringList>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "EventListener.h"
#include "zorvel_system/CommandEvent.h"
#include "zorvel_system/DeviceEvent.h"
#include "zorvel_system/LoopLineEvent.h"
#include "zorvel_system/SystemEvent.h"

using namespace zorvel_system;

namespace {

// No expectation spells this time out: it is either rendered by the same event's toString() or
// skipped by comparing only the end of the line.
constexpr std::time_t stamp = 1700000000;

// Builds the record addLogMessage() would leave for this event, with the same "log(...)" wrapping.
// The text comes from the event's own toString(), so the step table checks that the line is passed
// on unchanged, not how it is worded.
QString line(const SystemEvent& event) {
    return "log(" + QString::fromUtf8(event.toString().c_str()) + ")";
}

}  // namespace

// Stands where the main window and the grid stand: records every slot call and the thread it
// ran on.
class Recorder : public QObject {
    Q_OBJECT

public:
    // Has no lock: record() appends to it on the Recorder's thread, and the tests read it from
    // that same thread.
    QStringList calls;
    // Atomic because the worker reads it between steps while the slots run on the other thread.
    std::atomic<int> count{0};
    std::atomic<bool> offGuiThread{false};

    // With Qt::BlockingQueuedConnection an emit posts the call and sleeps until the slot has
    // returned. The signals must therefore come from a thread other than the Recorder's, since
    // emitting them on its own thread would deadlock, and the Recorder's thread must be processing
    // events.
    void connectTo(EventListener& l) {
        const auto blocking = Qt::BlockingQueuedConnection;
        connect(&l, &EventListener::newLogMessage, this, &Recorder::addLogMessage, blocking);
        connect(&l, &EventListener::currentAddressChanged, this, &Recorder::setCurrentAddress,
                blocking);
        connect(&l, &EventListener::deviceNormState, this, &Recorder::showNormState, blocking);
        connect(&l, &EventListener::deviceNotAvailable, this, &Recorder::showNotAvailable,
                blocking);
        connect(&l, &EventListener::loop1Changed, this, &Recorder::showLoop1State, blocking);
        connect(&l, &EventListener::loop2Changed, this, &Recorder::showLoop2State, blocking);
        connect(&l, &EventListener::line3Changed, this, &Recorder::showLine3State, blocking);
        connect(&l, &EventListener::line4Changed, this, &Recorder::showLine4State, blocking);
        connect(&l, &EventListener::tamperChanged, this, &Recorder::showTamperState, blocking);
        connect(&l, &EventListener::outsFailureChanged, this, &Recorder::showOutsFailure, blocking);
        connect(&l, &EventListener::badPowerChanged, this, &Recorder::showBadPower, blocking);
        connect(&l, &EventListener::crcErrorChanged, this, &Recorder::showCrcError, blocking);
        connect(&l, &EventListener::wrongProtocolDetected, this, &Recorder::showWrongProtocol,
                blocking);
    }

public slots:
    void addLogMessage(QString s) { record("log(" + s + ")"); }
    void setCurrentAddress(int a) { record(QString("address(%1)").arg(a)); }
    void showNormState(int a) { record(QString("norm(%1)").arg(a)); }
    void showNotAvailable(int a) { record(QString("notAvailable(%1)").arg(a)); }
    // Each arg() fills the lowest marker left, so address 15 and state 6 give "loop1(15,6)".
    void showLoop1State(int a, int s) { record(QString("loop1(%1,%2)").arg(a).arg(s)); }
    void showLoop2State(int a, int s) { record(QString("loop2(%1,%2)").arg(a).arg(s)); }
    void showLine3State(int a, int s) { record(QString("line3(%1,%2)").arg(a).arg(s)); }
    void showLine4State(int a, int s) { record(QString("line4(%1,%2)").arg(a).arg(s)); }
    // arg() takes the bool as an integer, so true is recorded as 1: "tamper(12,1)".
    void showTamperState(int a, bool b) { record(QString("tamper(%1,%2)").arg(a).arg(b)); }
    void showOutsFailure(int a, bool b) { record(QString("outs(%1,%2)").arg(a).arg(b)); }
    void showBadPower(int a, bool b) { record(QString("power(%1,%2)").arg(a).arg(b)); }
    void showCrcError(int a, bool b) { record(QString("crc(%1,%2)").arg(a).arg(b)); }
    void showWrongProtocol(int a) { record(QString("wrong(%1)").arg(a)); }

private:
    void record(const QString& call) {
        // thread() is the thread the Recorder was created in, which is the one running the tests.
        // The flag is never cleared, so one stray call is enough to fail the check at the end.
        if (QThread::currentThread() != thread()) {
            offGuiThread = true;
        }
        calls << call;
        // Raised after the append, so a count of n means that n texts are already in the list.
        ++count;
    }
};

// One callback to raise and the records it must leave, in the order the slots must run.
struct Step {
    std::function<void(EventListener&)> raise;
    QStringList expected;
};

class TestEventListener : public QObject {
    Q_OBJECT

private slots:
    void everyCallbackInOrderOnTheGuiThread();
    void logLineIsDecodedAsUtf8();
    void noReceiversNoWaiting();
};

void TestEventListener::everyCallbackInOrderOnTheGuiThread() {
    const SystemEvent message(stamp, "Поиск приборов");
    const DeviceEvent found(stamp, "Обнаружен прибор", 7);
    const DeviceEvent lost(stamp, "Прибор не отвечает", 8);
    const DeviceEvent wrong(stamp, "Несоответствие протокола ", 9);
    const DeviceEvent crc(stamp, "Ошибки связи", 10);
    const DeviceEvent reset(stamp, "Получен сброс от прибора", 11);
    const DeviceEvent tamper(stamp, "Тампер", 12);
    const DeviceEvent outs(stamp, "Неисправность выходов с контролем", 13);
    const DeviceEvent power(stamp, "Плохое напряжение питания", 14);
    const LoopLineEvent loop1(stamp, 15, 1, 6);
    const LoopLineEvent loop2(stamp, 15, 2, 3);
    const LoopLineEvent loop3(stamp, 15, 3, 1);
    const LoopLineEvent line3(stamp, 16, 3, 2);
    const LoopLineEvent line4(stamp, 16, 4, 3);
    const LoopLineEvent line1(stamp, 16, 1, 1);
    const DeviceEvent answer(stamp, "Ответ: 01 02 03 - 70", 17);
    const DeviceEvent type(stamp, "Тип прибора - пульт", 18);
    // The two flags decide whether "norm" is expected: it appears when both are true (address 21),
    // and neither for true/false (20) nor for false/true (22).
    const CommandEvent unconfirmedReset(stamp, 20, true, false, "");
    const CommandEvent confirmedReset(stamp, 21, true, true, "D5 01 00 00 00 00 AA BB");
    const CommandEvent confirmedOther(stamp, 22, false, true, "");
    const SystemEvent disconnect(stamp, "Нет связи с преобразователем USB-RS485");

    // The lambdas hold the events by reference, so the events must outlive the worker. Where a
    // step has a state or address record, it comes before the log line.
    const std::vector<Step> steps = {
        {[](EventListener& l) { l.onCurrentAddress(7); }, {"address(7)"}},
        {[&](EventListener& l) { l.onSystemMessage(message); }, {line(message)}},
        {[&](EventListener& l) { l.onDeviceFound(found); }, {"norm(7)", line(found)}},
        {[&](EventListener& l) { l.onDeviceLost(lost); }, {"notAvailable(8)", line(lost)}},
        {[&](EventListener& l) { l.onWrongProtocol(wrong); }, {"wrong(9)", line(wrong)}},
        {[&](EventListener& l) { l.onCrcError(crc); }, {"crc(10,1)", line(crc)}},
        {[&](EventListener& l) { l.onDeviceReset(reset); }, {"norm(11)", line(reset)}},
        {[&](EventListener& l) { l.onTamper(tamper); }, {"tamper(12,1)", line(tamper)}},
        {[&](EventListener& l) { l.onOutsFailure(outs); }, {"outs(13,1)", line(outs)}},
        {[&](EventListener& l) { l.onBadPower(power); }, {"power(14,1)", line(power)}},
        {[&](EventListener& l) { l.onLoopChanged(loop1); }, {"loop1(15,6)", line(loop1)}},
        {[&](EventListener& l) { l.onLoopChanged(loop2); }, {"loop2(15,3)", line(loop2)}},
        {[&](EventListener& l) { l.onLoopChanged(loop3); }, {line(loop3)}},
        {[&](EventListener& l) { l.onLineChanged(line3); }, {"line3(16,2)", line(line3)}},
        {[&](EventListener& l) { l.onLineChanged(line4); }, {"line4(16,3)", line(line4)}},
        {[&](EventListener& l) { l.onLineChanged(line1); }, {line(line1)}},
        {[&](EventListener& l) { l.onAnswer(answer); }, {line(answer)}},
        {[&](EventListener& l) { l.onDeviceType(type); }, {line(type)}},
        {[&](EventListener& l) { l.onCommand(unconfirmedReset); },
         {"address(20)", line(unconfirmedReset)}},
        {[&](EventListener& l) { l.onCommand(confirmedReset); },
         {"address(21)", "norm(21)", line(confirmedReset)}},
        {[&](EventListener& l) { l.onCommand(confirmedOther); },
         {"address(22)", line(confirmedOther)}},
        {[&](EventListener& l) { l.onDisconnect(disconnect); }, {line(disconnect)}},
    };

    EventListener listener;
    Recorder recorder;
    recorder.connectTo(listener);

    // After each blocking step returns, the worker notes how many slot calls had run: with
    // blocking connections every one of them has already run on the GUI thread.
    std::vector<int> seenAfterStep;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (const Step& step : steps) {
            step.raise(listener);
            // Written by the worker alone and read after join(), so the vector needs no lock.
            seenAfterStep.push_back(recorder.count.load());
        }
        done = true;
    });
    QStringList expected;
    for (const Step& step : steps) {
        expected << step.expected;
    }
    // The macro processes events while it waits, and that is what lets the blocked emits return.
    // Calling join() first would hang both threads.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
    worker.join();
    QTRY_COMPARE(recorder.count.load(), expected.size());
    QCOMPARE(recorder.calls, expected);

    int cumulative = 0;
    // The running total is 1 after the first step, 2 after the second and 4 after the third, whose
    // step leaves two records. The last step, onDisconnect(), is left out here; its record is
    // covered by the total and the list compared above.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        cumulative += steps[i].expected.size();
        QCOMPARE(seenAfterStep[i], cumulative);
    }
    QVERIFY(!recorder.offGuiThread);
}

void TestEventListener::logLineIsDecodedAsUtf8() {
    EventListener listener;
    Recorder recorder;
    recorder.connectTo(listener);
    const LoopLineEvent fire(stamp, 12, 2, 6);
    const CommandEvent command(stamp, 3, false, true, "C3 08 71 C0");
    std::thread worker([&] {
        listener.onLoopChanged(fire);
        listener.onCommand(command);
    });
    // Four records are due: loop2 and its log line for the first event, address and its log line
    // for the second. The log lines are thus calls[1] and calls[3].
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count.load(), 4, 20000);
    worker.join();
    QVERIFY(recorder.calls[1].endsWith("] адрес 12: Шлейф 2 - пожар)"));
    QVERIFY(recorder.calls[3].endsWith("] адрес 3: Отправка команды (C3 08 71 C0) - OK)"));
}

// Between polling periods the bridge has no receivers: events go nowhere and nothing waits.
void TestEventListener::noReceiversNoWaiting() {
    EventListener listener;
    Recorder recorder;
    recorder.connectTo(listener);
    // Without arguments this drops every connection made from the listener's signals, so an emit
    // finds no receiver and returns at once.
    listener.disconnect();
    std::promise<void> finished;
    auto future = finished.get_future();
    std::thread worker([&] {
        listener.onCurrentAddress(1);
        listener.onDeviceFound(DeviceEvent(stamp, "Обнаружен прибор", 1));
        listener.onLoopChanged(LoopLineEvent(stamp, 1, 1, 6));
        listener.onCommand(CommandEvent(stamp, 1, true, true, ""));
        finished.set_value();
    });
    // wait_for() puts this thread to sleep without processing events. Had a blocking connection
    // survived, its emit could not return and the wait would run into the limit.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // QFAIL leaves the function, and destroying a std::thread that is still joinable would end
        // the whole program before the failure is reported.
        worker.detach();
        QFAIL("an unconnected signal waited for the GUI thread");
    }
    worker.join();
    // Delivers any call that was queued rather than dropped, so that it would show up in the list
    // compared next.
    QCoreApplication::processEvents();
    QCOMPARE(recorder.calls, QStringList());
}

QTEST_MAIN(TestEventListener)
#include "tst_EventListener.moc"
