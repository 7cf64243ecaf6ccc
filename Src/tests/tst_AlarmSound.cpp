/*
 * Checks how AlarmSound turns the worst unacknowledged alarm class into sound: which calls reach
 * the output, when the bell stands in for it, and how the operator's sound check fits in between.
 * A RecordingOutput takes the place of the device, and the tests compare its exact list of play
 * and stop calls, along with the rings of the bell and the unavailable signal where these matter.
 * Repeated rings and the steps of the check come with time, so those tests have to let the event
 * loop run. The last two tests look at the built-in sound files and at the real device.
 */
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "AlarmSound.h"

using alarms::AlarmClass;

namespace {

// Stands in for the sound device: writes down every call, plays when told it can.
class RecordingOutput : public AlarmSoundOutput {
public:
    // The output is moved into the AlarmSound, so the calls go to a list the test owns and can
    // read at any time; that list must be declared before the AlarmSound to outlive it.
    explicit RecordingOutput(QStringList& calls, bool canPlay = true)
        : calls(calls), canPlay(canPlay) {}

    bool play(AlarmClass c) override {
        // Written down before the answer, so a refused sound also leaves its "play" in the list.
        calls << QStringLiteral("play ") + QString::fromLatin1(alarms::className(c));
        return canPlay;
    }
    void stop() override { calls << QStringLiteral("stop"); }
    // The device went away under a sound that was playing.
    void breakDown() { failed(); }

private:
    QStringList& calls;
    bool canPlay;
};

// The reverse of className(), found by trying each class. An unknown name ends the program, so a
// misspelled step in a table cannot pass for silence.
AlarmClass classNamed(const QString& name) {
    for (AlarmClass c :
         {AlarmClass::None, AlarmClass::Fault, AlarmClass::Alarm, AlarmClass::Fire}) {
        if (name == QString::fromLatin1(alarms::className(c))) {
            return c;
        }
    }
    qFatal("no class %s", qPrintable(name));
}

// "fire", "alarm", "fault", "none" set the worst unacknowledged class; "mute" and "unmute".
void play(AlarmSound& sound, const QStringList& steps) {
    for (const QString& step : steps) {
        if (step == QLatin1String("mute") || step == QLatin1String("unmute")) {
            // Both words come here; the comparison gives true for "mute" and false for "unmute".
            sound.setMuted(step == QLatin1String("mute"));
        } else {
            sound.setAlarmClass(classNamed(step));
        }
    }
}

}  // namespace

class TestAlarmSound : public QObject {
    Q_OBJECT

private slots:
    void followsTheWorstClass_data();
    void followsTheWorstClass();
    void withoutSoundTheBellRings();
    void aSoundThatFailsLaterGivesWayToTheBell();
    void theBellKeepsItsPaceAndIsMutedToo();
    void theCheckPlaysEachClassOnceInTurn_data();
    void theCheckPlaysEachClassOnceInTurn();
    void theCheckGivesWayToAnAlarm();
    void theBuiltInSounds();
    void theRealDeviceOrTheBell();
};

// Each row gives the steps, the exact calls they must cause, and the class sounding at the end. A
// change of class is a stop followed by a play, and a step that changes nothing adds no call.
void TestAlarmSound::followsTheWorstClass_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("sounding");
    const QStringList none;
    QTest::newRow("nothing to sound") << QStringList{"none"} << none << "none";
    QTest::newRow("a fire sounds") << QStringList{"fire"} << QStringList{"play fire"} << "fire";
    QTest::newRow("the same class again does not restart it")
        << QStringList{"fire", "fire"} << QStringList{"play fire"} << "fire";
    QTest::newRow("a more urgent class takes over")
        << QStringList{"fault", "alarm", "fire"}
        << QStringList{"play fault", "stop", "play alarm", "stop", "play fire"} << "fire";
    QTest::newRow("the fire acknowledged, the alarm left sounds")
        << QStringList{"fire", "alarm"} << QStringList{"play fire", "stop", "play alarm"}
        << "alarm";
    QTest::newRow("all acknowledged, silence")
        << QStringList{"fault", "none"} << QStringList{"play fault", "stop"} << "none";
    // The fire is replaced while muted and leaves no trace: unmuting plays only the class that
    // holds at that moment.
    QTest::newRow("muted, nothing sounds until unmuted")
        << QStringList{"mute", "fire", "alarm", "unmute"} << QStringList{"play alarm"} << "alarm";
    // sounding() tells what is heard, not what is waiting: it is "none" here although the fire is
    // still unacknowledged.
    QTest::newRow("muting stops the sound")
        << QStringList{"fire", "mute"} << QStringList{"play fire", "stop"} << "none";
    // Muting has already stopped the fire, so the "none" that follows must not send a second stop.
    QTest::newRow("acknowledged while muted, unmuting stays silent")
        << QStringList{"fire", "mute", "none", "unmute"} << QStringList{"play fire", "stop"}
        << "none";
    QTest::newRow("a fire while muted sounds on unmuting")
        << QStringList{"alarm", "mute", "fire", "unmute"}
        << QStringList{"play alarm", "stop", "play fire"} << "fire";
}

void TestAlarmSound::followsTheWorstClass() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, calls);
    QFETCH(QString, sounding);
    QStringList recorded;
    AlarmSound sound(std::make_unique<RecordingOutput>(recorded));
    int rings = 0;
    sound.setBell([&] { ++rings; });
    QSignalSpy unavailable(&sound, &AlarmSound::unavailable);
    play(sound, steps);
    QCOMPARE(recorded, calls);
    QCOMPARE(QString::fromLatin1(alarms::className(sound.sounding())), sounding);
    // As long as the output plays, the bell must stay out of it, and nothing may be reported as
    // unavailable.
    QCOMPARE(rings, 0);
    QCOMPARE(unavailable.count(), 0);
}

void TestAlarmSound::withoutSoundTheBellRings() {
    QStringList recorded;
    AlarmSound sound(std::make_unique<RecordingOutput>(recorded, false));
    int rings = 0;
    sound.setBell([&] { ++rings; });
    QSignalSpy unavailable(&sound, &AlarmSound::unavailable);

    sound.setAlarmClass(AlarmClass::Fault);
    QCOMPARE(unavailable.count(), 1);
    QVERIFY(sound.usesBell());
    // The class counts as sounding although only the bell gives it.
    QCOMPARE(sound.sounding(), AlarmClass::Fault);
    QCOMPARE(rings, 1);  // at once, not a pause later

    // A new class rings at once, without waiting for the pause of the old one; None in between
    // adds no ring, so fault, fire and alarm make three.
    sound.setAlarmClass(AlarmClass::Fire);
    QCOMPARE(rings, 2);
    sound.setAlarmClass(AlarmClass::None);
    QCOMPARE(sound.sounding(), AlarmClass::None);
    sound.setAlarmClass(AlarmClass::Alarm);
    QCOMPARE(rings, 3);

    // Told once; the device is not asked again.
    QCOMPARE(unavailable.count(), 1);
    // Not even a stop is sent when the class goes to None, as the output never started to play.
    QCOMPARE(recorded, QStringList{"play fault"});
}

void TestAlarmSound::aSoundThatFailsLaterGivesWayToTheBell() {
    QStringList recorded;
    auto output = std::make_unique<RecordingOutput>(recorded);
    // Kept to reach the output after it has been moved; the AlarmSound owns it, so the pointer is
    // good only while `sound` exists.
    RecordingOutput* device = output.get();
    AlarmSound sound(std::move(output));
    int rings = 0;
    sound.setBell([&] { ++rings; });
    QSignalSpy unavailable(&sound, &AlarmSound::unavailable);

    sound.setAlarmClass(AlarmClass::Fire);
    QCOMPARE(rings, 0);
    // Unlike a refused play(), this comes after the output had accepted the sound; the fire must
    // go on through the bell without a new setAlarmClass().
    device->breakDown();
    QCOMPARE(unavailable.count(), 1);
    QCOMPARE(sound.sounding(), AlarmClass::Fire);
    QCOMPARE(rings, 1);
    sound.setAlarmClass(AlarmClass::None);
    QCOMPARE(recorded, QStringList{"play fire"});
}

void TestAlarmSound::theBellKeepsItsPaceAndIsMutedToo() {
    QStringList recorded;
    AlarmSound sound(std::make_unique<RecordingOutput>(recorded, false));
    int rings = 0;
    sound.setBell([&] { ++rings; });
    sound.setAlarmClass(AlarmClass::Fire);
    QTRY_VERIFY_WITH_TIMEOUT(rings >= 3, 10000);  // it repeats on its own

    sound.setMuted(true);
    // Taken after muting and with no turn of the event loop in between, so no ring can slip in
    // before the count. The wait is three intervals long, enough for a timer left running to show
    // itself.
    const int before = rings;
    QTest::qWait(3 * AlarmSound::bellIntervalMs(AlarmClass::Fire));
    QCOMPARE(rings, before);
    sound.setMuted(false);
    // Unmuting rings straight away and does not wait for the next interval.
    QCOMPARE(rings, before + 1);

    // The more urgent the class, the shorter its pause: fire, then alarm, then fault.
    QVERIFY(AlarmSound::bellIntervalMs(AlarmClass::Fire) <
            AlarmSound::bellIntervalMs(AlarmClass::Alarm));
    QVERIFY(AlarmSound::bellIntervalMs(AlarmClass::Alarm) <
            AlarmSound::bellIntervalMs(AlarmClass::Fault));
}

void TestAlarmSound::theCheckPlaysEachClassOnceInTurn_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("canPlay");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("rings");
    QTest::addColumn<int>("unavailable");
    // The whole check, worst class first; each sound is stopped before the next one starts, and
    // the last one too.
    const QStringList all{"play fire", "stop", "play alarm", "stop", "play fault", "stop"};
    QTest::newRow("silent") << QStringList{} << true << true << all << 0 << 0;
    QTest::newRow("muted, the operator still asked for it")
        << QStringList{"mute"} << true << true << all << 0 << 0;
    QTest::newRow("after the alarms were acknowledged")
        << QStringList{"fault", "none"} << true << true << QStringList{"play fault", "stop"} + all
        << 0 << 0;
    QTest::newRow("refused while an alarm sounds")
        << QStringList{"alarm"} << true << false << QStringList{"play alarm"} << 0 << 0;
    // Nothing is heard at this point, so the refusal has to come from the waiting class and not
    // from sounding().
    QTest::newRow("refused while a muted alarm waits")
        << QStringList{"mute", "fire"} << true << false << QStringList{} << 0 << 0;
    // Only the fire reaches the output. Once that is refused, the alarm and the fault go straight
    // to the bell: three rings, one play, one report.
    QTest::newRow("without sound the bell rings for each, and that is told")
        << QStringList{} << false << true << QStringList{"play fire"} << 3 << 1;
}

void TestAlarmSound::theCheckPlaysEachClassOnceInTurn() {
    QFETCH(QStringList, before);
    QFETCH(bool, canPlay);
    QFETCH(bool, done);
    QFETCH(QStringList, calls);
    QFETCH(int, rings);
    QFETCH(int, unavailable);
    QStringList recorded;
    AlarmSound sound(std::make_unique<RecordingOutput>(recorded, canPlay));
    int rung = 0;
    sound.setBell([&] { ++rung; });
    QSignalSpy told(&sound, &AlarmSound::unavailable);
    play(sound, before);
    // Kept to be compared at the end: a check, done or refused, must leave what was sounding as it
    // found it.
    const AlarmClass sounding = sound.sounding();

    QCOMPARE(sound.checkSound(), done);
    // checkSound() only starts the check, and its steps run while the next line turns the event
    // loop. After a refusal that line passes at once, as nothing is being checked.
    QCOMPARE(sound.isChecking(), done);
    QTRY_VERIFY_WITH_TIMEOUT(!sound.isChecking(), 20000);
    QCOMPARE(recorded, calls);
    QCOMPARE(rung, rings);
    QCOMPARE(told.count(), unavailable);
    QCOMPARE(sound.isUnavailable(), unavailable > 0);
    QCOMPARE(sound.sounding(), sounding);
}

void TestAlarmSound::theCheckGivesWayToAnAlarm() {
    QStringList recorded;
    AlarmSound sound(std::make_unique<RecordingOutput>(recorded));
    QVERIFY(sound.checkSound());
    QVERIFY(!sound.checkSound());                          // one check at a time
    // Three calls are "play fire", "stop" and "play alarm", so the check is in the middle of its
    // second sound here.
    QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), 3, 20000);  // into the alarm's turn
    sound.setAlarmClass(AlarmClass::Fault);
    QVERIFY(!sound.isChecking());
    // The real fault cuts off the check's alarm with a stop and then plays: two more calls, five
    // in all.
    QCOMPARE(recorded, (QStringList{"play fire", "stop", "play alarm", "stop", "play fault"}));
    QCOMPARE(sound.sounding(), AlarmClass::Fault);
    // The check's timer is gone: the alarm keeps sounding past the end the check would have had.
    QTest::qWait(AlarmSound::checkStepMs(AlarmClass::Alarm) +
                 AlarmSound::checkStepMs(AlarmClass::Fault));
    // The wait covers the two steps the check still had before it; a timer left running would have
    // added a stop by now.
    QCOMPARE(recorded.size(), 5);
}

void TestAlarmSound::theBuiltInSounds() {
    QList<QByteArray> seen;
    for (AlarmClass c : {AlarmClass::Fire, AlarmClass::Alarm, AlarmClass::Fault}) {
        const QString url = SoundEffectOutput::source(c);
        QVERIFY(url.startsWith(QLatin1String("qrc:")));
        // Cutting off "qrc" turns the URL "qrc:/..." into ":/...", the form in which QFile opens a
        // resource.
        QFile file(url.mid(3));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(url));
        const QByteArray wav = file.readAll();
        QVERIFY(wav.size() > 44 + 22050);  // a second of sound at least
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        // A 16-bit number of the WAV header, low byte first: the bytes 16 and 0 give 16. The casts
        // keep a byte of 128 or more from turning negative where char is signed.
        auto word = [&](int at) { return quint8(wav[at]) | quint8(wav[at + 1]) << 8; };
        QCOMPARE(word(20), 1);   // PCM
        QCOMPARE(word(34), 16);  // bits a sample
        // The format block starts its 16 bytes at 20, so "data" at 36 means that nothing stands
        // between the header and the samples.
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        // Each class needs a sound of its own, or the operator could not tell them apart by ear.
        QVERIFY(!seen.contains(wav));
        seen << wav;
    }
    QVERIFY(SoundEffectOutput::source(AlarmClass::None).isEmpty());
}

// The result depends on the machine, so the test does not demand one of the two outcomes but that
// the signs agree: with the bell in use there is one report and at least one ring, and with the
// device playing there is neither.
void TestAlarmSound::theRealDeviceOrTheBell() {
    // Here, offscreen, there is usually no audio device; where there is one it may sound.
    AlarmSound sound;
    int rings = 0;
    sound.setBell([&] { ++rings; });
    QSignalSpy unavailable(&sound, &AlarmSound::unavailable);
    sound.setAlarmClass(AlarmClass::Fire);
    QTest::qWait(300);  // a device that fails to load the sound says so by now
    QCOMPARE(sound.sounding(), AlarmClass::Fire);
    qInfo("%s", sound.usesBell() ? "no sound here: the bell stands in" : "the sound device plays");
    QCOMPARE(unavailable.count(), sound.usesBell() ? 1 : 0);
    // Checked in one direction only: without a device the bell must be in use, but a device that
    // is present may still fail to play.
    if (!SoundEffectOutput::hasDevice()) {
        QVERIFY(sound.usesBell());
    }
    QCOMPARE(rings > 0, sound.usesBell());
    sound.setAlarmClass(AlarmClass::None);
    QCOMPARE(sound.sounding(), AlarmClass::None);
}

QTEST_MAIN(TestAlarmSound)
#include "tst_AlarmSound.moc"
