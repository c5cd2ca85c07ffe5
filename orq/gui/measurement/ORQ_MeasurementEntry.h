#pragma once

#include <QString>

// Runs the measurement dialog modally over the host window (native id, 0 =
// none) with what the host prepared through the instance (project name,
// template, images). A non-empty measurementId names a measurement to open;
// afterwards it holds the measurement's identifier. 0 accepted, 10
// cancelled, 1 when the library is not initialised, 4 (nothing shown, the
// host's preparations kept) when the measurement to open does not exist.
int gORQ_ShowMeasurementDialog(unsigned long long parentWindow, int mode, int flags, QString* measurementId);
