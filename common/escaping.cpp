#include "common/escaping.h"

QByteArray escapeBytes(QByteArrayView bytes)
{
    static constexpr char Hex[] = "0123456789abcdef";
    // Written through a pointer into room for the worst case (four bytes out
    // for each byte in): entries can be megabytes of uploaded data.
    QByteArray out(bytes.size() * 4, Qt::Uninitialized);
    char *to = out.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7e && byte != '\\') {
            *to++ = c;
            continue;
        }
        *to++ = '\\';
        switch (byte) {
        case '\\': *to++ = '\\'; break;
        case '\r': *to++ = 'r'; break;
        case '\n': *to++ = 'n'; break;
        case '\t': *to++ = 't'; break;
        default:
            *to++ = 'x';
            *to++ = Hex[byte >> 4];
            *to++ = Hex[byte & 0xf];
        }
    }
    out.truncate(to - out.constData());
    return out;
}

QByteArray cutEntryMark(qsizetype size)
{
    QByteArray mark(" \xe2\x80\xa6 (");
    return mark.append(QByteArray::number(size)).append(" bytes)");
}

QByteArray entryLine(QByteArrayView entry)
{
    if (entry.size() <= ShownEntryBytes)
        return escapeBytes(entry);
    return escapeBytes(entry.first(ShownEntryBytes)) + cutEntryMark(entry.size());
}
