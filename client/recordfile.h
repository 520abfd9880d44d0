#pragma once

#include "client/exitstatus.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The records to upload: one per line of a file, where a line ends at CR or at
// CR LF and a lone LF is an ordinary character inside it (the rule of every
// file of the program). A last line without a line end is a record too; an
// empty file holds no record.
namespace RecordFile {

Outcome read(const QString &path, QList<QByteArray> *records);

} // namespace RecordFile
