#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Makes any bytes printable on one line: 0x20-0x7E as they are (a backslash
// doubled), CR, LF and TAB as \r \n \t, every other byte as \xHH in lower case.
QByteArray escapeBytes(QByteArrayView bytes);
