#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

#include "alarms/AlarmClass.h"

class QSoundEffect;

// Where the alarm sounds go: the real audio device, or a recording stand-in in the tests.
class AlarmSoundOutput {
public:
    virtual ~AlarmSoundOutput();

    // Starts the sound of `c` looping, in place of any other. False when nothing can sound.
    virtual bool play(alarms::AlarmClass c) = 0;
    virtual void stop() = 0;

    // Told when a sound that started cannot go on (its device went away, it could not load).
    void setFailureHandler(std::function<void()> handler) { failure = std::move(handler); }

protected:
    void failed() {
        if (failure) {
            failure();
        }
    }

private:
    std::function<void()> failure;
};

// Qt Multimedia: the three sounds built into the program, one QSoundEffect each.
class SoundEffectOutput : public QObject, public AlarmSoundOutput {
    Q_OBJECT
public:
    explicit SoundEffectOutput(QObject* parent = nullptr);
    ~SoundEffectOutput() override;

    bool play(alarms::AlarmClass c) override;
    void stop() override;

    // "qrc:/sounds/fire.wav" and so on; empty for None.
    static QString source(alarms::AlarmClass c);
    // Whether there is a device to play on.
    static bool hasDevice();

private:
    QSoundEffect* effect(alarms::AlarmClass c);

    QTimer loadWatch;

    std::map<alarms::AlarmClass, QSoundEffect*> effects;
    QSoundEffect* playing = nullptr;
};

// The alarm sound of the window: the most urgent class not yet acknowledged sounds, over and
// over, until there is none; a more urgent one takes over at once. Muted, nothing sounds, and
// unmuting brings back what is due. Where no sound can be played the system bell rings
// instead, at the class's own pace, and `unavailable` says so once: the output is not asked
// again while the program runs.
class AlarmSound : public QObject {
    Q_OBJECT
public:
    // Without an output, the sound device through Qt Multimedia.
    explicit AlarmSound(std::unique_ptr<AlarmSoundOutput> output = nullptr,
                        QObject* parent = nullptr);
    ~AlarmSound() override;

    // The worst class of the alarms not yet acknowledged; None silences.
    void setAlarmClass(alarms::AlarmClass c);
    alarms::AlarmClass alarmClass() const { return wanted; }

    void setMuted(bool muted);
    bool isMuted() const { return muted; }

    // What sounds now (None while muted or silent), and whether the bell stands in for it.
    alarms::AlarmClass sounding() const { return current; }
    bool usesBell() const { return bellOnly; }

    // The operator's check: fire, alarm and fault once each, in that order, through the same
    // output (or the bell where there is none). Refused, false, while an alarm is not yet
    // acknowledged, muted or not: its own sound is the check, and a check must not hide it. An
    // alarm that comes during the check ends it and sounds at once.
    bool checkSound();
    bool isChecking() const { return checkStep >= 0; }
    // How long a class sounds in the check: once through its built-in sound.
    static int checkStepMs(alarms::AlarmClass c);

    // Whether the bell stands in for the sound, which it then does for good.
    bool isUnavailable() const { return bellOnly; }

    // What rings the bell; QApplication::beep unless replaced (by a test).
    void setBell(std::function<void()> ring);
    // Between two rings of the bell for a class.
    static int bellIntervalMs(alarms::AlarmClass c);

signals:
    void unavailable(const QString& text);

private:
    void update();
    void start(alarms::AlarmClass c);
    void silence();
    void fallBack();
    void playCheckStep();
    void endCheck();

    std::unique_ptr<AlarmSoundOutput> output;
    std::function<void()> bell;
    QTimer bellTimer;
    QTimer checkTimer;
    int checkStep = -1;
    alarms::AlarmClass wanted = alarms::AlarmClass::None;
    alarms::AlarmClass current = alarms::AlarmClass::None;
    bool muted = false;
    bool bellOnly = false;
};
