#pragma once

#include <QByteArray>

// "dd/mm/yyyy hh:mm" of the current local time, always with "/" and ":",
// whatever the user's locale: every activity entry starts with it.
QByteArray timeStamp();
