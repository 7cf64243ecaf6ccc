#pragma once

#include <QString>

#include "rs485/SerialPort.h"

// Why a port could not be opened and what the operator can do about it, for the informative
// text under the connect flow's "Ошибка при открытии порта" message: in the window's language,
// or in Russian for the journal.
QString openFailureText(const rs485::OpenFailure& failure, bool inWindowLanguage = true);
