#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// Finds the lines of an export in the bytes from the server as they arrive,
// looking at each byte once, so that they can go to OUT in runs as they came
// without a line ever being held. A line ends at CR LF; a lone CR or LF is
// part of it. The first line that begins with "fineinvio:" ends the export.
//
// Each scan is given the bytes not yet taken: what the scan before left of
// them, followed by what has arrived since. A scan leaves at most a CR that
// may begin a CR LF, the beginning of a line still too short to tell from the
// end, or the end line itself until its CR LF has arrived.
class ExportScanner
{
public:
    struct Found
    {
        // The leading bytes that go to OUT as they are: whole lines with
        // their CR LF, perhaps followed by the beginning of the next line.
        qsizetype lineBytes = 0;
        // The lines whose CR LF is among those bytes.
        qint64 lines = 0;
        // Whether the end line follows those bytes, complete; then `end` is
        // that line without its CR LF.
        bool ended = false;
        QByteArrayView end;
    };

    Found scan(QByteArrayView bytes);

    // The size so far of the line that has not ended yet, counting what
    // earlier scans passed to OUT of it.
    qsizetype openLineSize() const { return m_openLineSize; }

private:
    bool m_inExportLine = false; // the bytes continue a line known not to be the end
    qsizetype m_lineWritten = 0; // of that line, the bytes already passed to OUT
    qsizetype m_searched = 0;    // of the bytes left, those already searched for a line end
    qsizetype m_openLineSize = 0;
};
