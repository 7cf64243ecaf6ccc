#pragma once

#include <QIcon>

#include "alarms/AlarmClass.h"

// The tray's picture, in the site monitor and the central console alike: a disc in the colour
// of the worst class listed, grey when all is well.
QIcon alarmClassIcon(alarms::AlarmClass c);
