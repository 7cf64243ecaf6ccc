#include "AlarmSound.h"

#include <QApplication>
#include <QAudioDeviceInfo>
#include <QSoundEffect>
#include <QUrl>
#include <iterator>

using alarms::AlarmClass;

namespace {

// A sound of a few seconds loads at once where it can play at all.
constexpr int kLoadLimitMs = 3000;

// The order of the sound check: the most urgent first.
constexpr AlarmClass kCheckOrder[] = {AlarmClass::Fire, AlarmClass::Alarm, AlarmClass::Fault};

}  // namespace

AlarmSoundOutput::~AlarmSoundOutput() = default;

bool SoundEffectOutput::hasDevice() {
    // Without a sound server the list may still hold a nameless device, and QSoundEffect
    // then stays silent, loading for ever, and says nothing about it; the default is null.
    return !QAudioDeviceInfo::availableDevices(QAudio::AudioOutput).isEmpty() &&
           !QAudioDeviceInfo::defaultOutputDevice().isNull();
}

SoundEffectOutput::SoundEffectOutput(QObject* parent) : QObject(parent) {
    loadWatch.setSingleShot(true);
    loadWatch.setInterval(kLoadLimitMs);
    connect(&loadWatch, &QTimer::timeout, this, [this] {
        if (playing && playing->status() != QSoundEffect::Ready) {
            stop();
            failed();
        }
    });
    // Loaded now, so that the first fire sounds at once rather than after its file is read.
    if (hasDevice()) {
        for (AlarmClass c : {AlarmClass::Fire, AlarmClass::Alarm, AlarmClass::Fault}) {
            effect(c);
        }
    }
}

SoundEffectOutput::~SoundEffectOutput() = default;

QString SoundEffectOutput::source(AlarmClass c) {
    if (c == AlarmClass::None) {
        return {};
    }
    return QStringLiteral("qrc:/sounds/%1.wav").arg(QString::fromLatin1(alarms::className(c)));
}

QSoundEffect* SoundEffectOutput::effect(AlarmClass c) {
    auto it = effects.find(c);
    if (it != effects.end()) {
        return it->second;
    }
    auto* e = new QSoundEffect(this);
    e->setLoopCount(QSoundEffect::Infinite);
    e->setSource(QUrl(source(c)));
    connect(e, &QSoundEffect::statusChanged, this, [this, e] {
        if (e->status() == QSoundEffect::Error && e == playing) {
            stop();
            failed();
        }
    });
    effects.emplace(c, e);
    return e;
}

bool SoundEffectOutput::play(AlarmClass c) {
    stop();
    if (c == AlarmClass::None) {
        return true;
    }
    if (!hasDevice()) {
        return false;
    }
    QSoundEffect* e = effect(c);
    if (e->status() == QSoundEffect::Error) {
        return false;
    }
    playing = e;
    e->play();
    loadWatch.start();
    return true;
}

void SoundEffectOutput::stop() {
    loadWatch.stop();
    if (playing) {
        playing->stop();
        playing = nullptr;
    }
}

AlarmSound::AlarmSound(std::unique_ptr<AlarmSoundOutput> out, QObject* parent)
    : QObject(parent), output(std::move(out)), bell([] { QApplication::beep(); }) {
    if (!output) {
        output = std::make_unique<SoundEffectOutput>();
    }
    output->setFailureHandler([this] { fallBack(); });
    connect(&bellTimer, &QTimer::timeout, this, [this] { bell(); });
    checkTimer.setSingleShot(true);
    connect(&checkTimer, &QTimer::timeout, this, [this] {
        if (!bellOnly) {
            output->stop();
        }
        ++checkStep;
        playCheckStep();
    });
}

AlarmSound::~AlarmSound() {
    endCheck();
    silence();
}

void AlarmSound::setAlarmClass(AlarmClass c) {
    wanted = c;
    update();
}

void AlarmSound::setMuted(bool on) {
    muted = on;
    update();
}

void AlarmSound::setBell(std::function<void()> ring) {
    bell = std::move(ring);
}

int AlarmSound::bellIntervalMs(AlarmClass c) {
    switch (c) {
        case AlarmClass::Fire:
            return 500;
        case AlarmClass::Alarm:
            return 1000;
        default:
            return 2000;
    }
}

int AlarmSound::checkStepMs(AlarmClass c) {
    // The lengths of the sounds that tools/MakeSounds.cpp makes.
    switch (c) {
        case AlarmClass::Alarm:
            return 1200;
        default:
            return 2000;
    }
}

bool AlarmSound::checkSound() {
    if (wanted != AlarmClass::None || isChecking()) {
        return false;
    }
    checkStep = 0;
    playCheckStep();
    return true;
}

void AlarmSound::playCheckStep() {
    if (checkStep >= static_cast<int>(std::size(kCheckOrder))) {
        checkStep = -1;
        return;
    }
    const AlarmClass c = kCheckOrder[checkStep];
    if (!bellOnly && !output->play(c)) {
        // Found by the check rather than by an alarm: told all the same.
        fallBack();
    }
    if (bellOnly) {
        bell();
    }
    checkTimer.start(checkStepMs(c));
}

void AlarmSound::endCheck() {
    if (!isChecking()) {
        return;
    }
    checkTimer.stop();
    if (!bellOnly) {
        output->stop();
    }
    checkStep = -1;
}

void AlarmSound::update() {
    const AlarmClass due = muted ? AlarmClass::None : wanted;
    if (isChecking()) {
        if (wanted == AlarmClass::None) {
            return;
        }
        endCheck();
    }
    if (due == current) {
        return;
    }
    silence();
    if (due != AlarmClass::None) {
        start(due);
    }
}

void AlarmSound::start(AlarmClass c) {
    current = c;
    if (!bellOnly && output->play(c)) {
        return;
    }
    if (!bellOnly) {
        fallBack();
        return;
    }
    bell();
    bellTimer.start(bellIntervalMs(c));
}

void AlarmSound::silence() {
    if (current == AlarmClass::None) {
        return;
    }
    if (bellOnly) {
        bellTimer.stop();
    } else {
        output->stop();
    }
    current = AlarmClass::None;
}

void AlarmSound::fallBack() {
    if (bellOnly) {
        return;
    }
    bellOnly = true;
    // Journaled, so in the journal's language; the log words it in the window's.
    emit unavailable(
        QString::fromUtf8("Звук недоступен: нет устройства вывода звука, вместо него звонок"));
    const AlarmClass c = current;
    current = AlarmClass::None;
    if (c != AlarmClass::None) {
        start(c);
    }
}
