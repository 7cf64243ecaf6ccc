/*
 * Defines the fixed fills for the states shown on screen, all built from eight shared colours.
 * Loop states that share a colour differ by pattern: solid red is a fire, crossed red a break.
 */
#include "StateBrushes.h"

#include <QColor>

namespace StateBrushes {

namespace {

// The colours must stay above the brushes: globals of one file are initialised in order of
// definition, and each brush copies its colour. Code in other files must not use the brushes while
// its own globals are being initialised, since the order between files is not fixed.
const QColor grey(224, 224, 224);
const QColor green(173, 255, 132);
const QColor yellow(255, 255, 132);
const QColor orange(255, 214, 132);
const QColor red(255, 132, 132);
const QColor blue(132, 132, 255);
const QColor magenta(255, 132, 255);
const QColor highlightBlue(115, 163, 215);

}  // namespace

const QBrush loopUnknown(grey, Qt::SolidPattern);
const QBrush loopNorm(green, Qt::SolidPattern);
const QBrush loopFault(yellow, Qt::SolidPattern);
const QBrush loopBreak(red, Qt::DiagCrossPattern);
const QBrush loopShortCircuit(blue, Qt::DiagCrossPattern);
const QBrush loopAttention(orange, Qt::SolidPattern);
const QBrush loopFire(red, Qt::SolidPattern);
const QBrush loopTriggered(blue, Qt::SolidPattern);
const QBrush loopBlocked(blue, Qt::FDiagPattern);
const QBrush loopSwitchingOn(red, Qt::BDiagPattern);
const QBrush loopDisabled(magenta, Qt::SolidPattern);

const QBrush lineUnknown(grey, Qt::SolidPattern);
const QBrush lineNorm(green, Qt::SolidPattern);
const QBrush lineFault(yellow, Qt::SolidPattern);
const QBrush lineTriggered(blue, Qt::SolidPattern);

const QBrush tamperPressed(green, Qt::SolidPattern);
const QBrush tamperReleased(yellow, Qt::SolidPattern);
const QBrush outsNorm(green, Qt::SolidPattern);
const QBrush outsFailure(yellow, Qt::SolidPattern);
const QBrush powerNorm(green, Qt::SolidPattern);
const QBrush powerBad(red, Qt::SolidPattern);
const QBrush crcNoError(green, Qt::SolidPattern);
const QBrush crcError(magenta, Qt::SolidPattern);

// Looks just like loopUnknown and lineUnknown.
const QBrush notAvailable(grey, Qt::SolidPattern);
const QBrush wrongProtocol(magenta, Qt::SolidPattern);
const QBrush highlight(highlightBlue, Qt::SolidPattern);

}  // namespace StateBrushes
