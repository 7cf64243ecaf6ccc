#pragma once

#include <QBrush>

// The looks of the state cells. The grid and the legend paint with these same constants, so the
// legend can never explain a colour the grid does not use. Roles that look alike are still
// separate constants: a change of one meaning's look must not drag another along.
namespace StateBrushes {

extern const QBrush loopUnknown;
extern const QBrush loopNorm;
extern const QBrush loopFault;
extern const QBrush loopBreak;
extern const QBrush loopShortCircuit;
extern const QBrush loopAttention;
extern const QBrush loopFire;
extern const QBrush loopTriggered;
extern const QBrush loopBlocked;
extern const QBrush loopSwitchingOn;
extern const QBrush loopDisabled;

extern const QBrush lineUnknown;
extern const QBrush lineNorm;
extern const QBrush lineFault;
extern const QBrush lineTriggered;

extern const QBrush tamperPressed;
extern const QBrush tamperReleased;
extern const QBrush outsNorm;
extern const QBrush outsFailure;
extern const QBrush powerNorm;
extern const QBrush powerBad;
extern const QBrush crcNoError;
extern const QBrush crcError;

extern const QBrush notAvailable;
extern const QBrush wrongProtocol;
extern const QBrush highlight;

}  // namespace StateBrushes
