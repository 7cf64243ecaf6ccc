/*
 * Shows a sample of each state's colour and switches all samples between two sizes. The
 * constructor gives the samples their brushes, and setSmallView and setBigView pass the size on
 * through samples(), doing nothing when it is already set. Apart from that, keyPressEvent follows
 * a fixed sequence of letters and emits eggActivated when it is complete.
 */
#include "LegendDialog.h"

#include <QKeyEvent>

#include "LegendItem.h"
#include "StateBrushes.h"
#include "ui_LegendDialog.h"

const std::array<int, 5> LegendDialog::unlockSequence = {Qt::Key_K, Qt::Key_R, Qt::Key_A, Qt::Key_S,
                                                         Qt::Key_N};

// The brushes come from StateBrushes, which the history table uses too. Widget and brush names
// don't always match: loopAlarm shows loopDisabled, and loopPut shows loopSwitchingOn.
LegendDialog::LegendDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui(new Ui::LegendDialog) {
    ui->setupUi(this);

    ui->loopNorm->brush = StateBrushes::loopNorm;
    ui->loopFailure->brush = StateBrushes::loopFault;
    ui->loopBreak->brush = StateBrushes::loopBreak;
    ui->loopShortCircuit->brush = StateBrushes::loopShortCircuit;
    ui->loopWarning->brush = StateBrushes::loopAttention;
    ui->loopFire->brush = StateBrushes::loopFire;
    ui->loopActivation->brush = StateBrushes::loopTriggered;
    ui->loopTakeOff->brush = StateBrushes::loopBlocked;
    ui->loopPut->brush = StateBrushes::loopSwitchingOn;
    ui->loopAlarm->brush = StateBrushes::loopDisabled;

    ui->lineNorm->brush = StateBrushes::lineNorm;
    ui->lineFailure->brush = StateBrushes::lineFault;
    ui->lineActivation->brush = StateBrushes::lineTriggered;

    ui->tamperFalse->brush = StateBrushes::tamperPressed;
    ui->tamperTrue->brush = StateBrushes::tamperReleased;
    ui->outsNorm->brush = StateBrushes::outsNorm;
    ui->outsFailure->brush = StateBrushes::outsFailure;
    ui->powerNorm->brush = StateBrushes::powerNorm;
    ui->powerBad->brush = StateBrushes::powerBad;
    ui->crcNoError->brush = StateBrushes::crcNoError;
    ui->crcError->brush = StateBrushes::crcError;

    ui->deviceNotAvailable->brush = StateBrushes::notAvailable;
    ui->deviceWrongProtocol->brush = StateBrushes::wrongProtocol;
}

LegendDialog::~LegendDialog() {
    delete ui;
}

// A new sample must be added here and the array size raised with it. Too small a size doesn't
// compile, but too large a one leaves null pointers at the end, which the size methods would call
// through.
std::array<LegendItem*, 23> LegendDialog::samples() const {
    return {
        ui->loopNorm,       ui->loopFailure,        ui->loopBreak,          ui->loopShortCircuit,
        ui->loopWarning,    ui->loopFire,           ui->loopActivation,     ui->loopTakeOff,
        ui->loopPut,        ui->loopAlarm,          ui->lineNorm,           ui->lineFailure,
        ui->lineActivation, ui->tamperFalse,        ui->tamperTrue,         ui->outsNorm,
        ui->outsFailure,    ui->powerNorm,          ui->powerBad,           ui->crcNoError,
        ui->crcError,       ui->deviceNotAvailable, ui->deviceWrongProtocol};
}

void LegendDialog::setSmallView() {
    if (smallView) {
        return;
    }
    for (LegendItem* sample : samples()) {
        sample->setSmallView();
    }
    smallView = true;
}

void LegendDialog::setBigView() {
    if (!smallView) {
        return;
    }
    for (LegendItem* sample : samples()) {
        sample->setBigView();
    }
    smallView = false;
}

// keyPosition counts the letters matched so far. Once it reaches the length of the sequence it
// stays there, so the signal is emitted once per dialog and the index never runs past the array.
void LegendDialog::keyPressEvent(QKeyEvent* event) {
    QDialog::keyPressEvent(event);
    if (keyPosition == unlockSequence.size()) {
        return;
    }
    // Any modifier, Shift included, breaks the sequence: only the bare letters unlock.
    if (event->modifiers() == Qt::NoModifier && event->key() == unlockSequence[keyPosition]) {
        ++keyPosition;
    } else {
        // A wrong key sends the count back to the first letter and is not itself counted as a
        // start.
        keyPosition = 0;
    }
    if (keyPosition == unlockSequence.size()) {
        emit eggActivated();
    }
}
