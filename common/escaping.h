#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Makes any bytes printable on one line: 0x20-0x7E as they are (a backslash
// doubled), CR, LF and TAB as \r \n \t, every other byte as \xHH in lower case.
QByteArray escapeBytes(QByteArrayView bytes);

// Entries are shown, printed and logged with at most this many of their
// bytes: an upload of megabytes stays one readable line.
inline constexpr qsizetype ShownEntryBytes = 1024;
// What follows a cut entry: " … (N bytes)" with N its whole size (the
// ellipsis is U+2026 in UTF-8).
QByteArray cutEntryMark(qsizetype size);
// The line printed and logged for an entry: escaped, and cut after
// ShownEntryBytes bytes.
QByteArray entryLine(QByteArrayView entry);
