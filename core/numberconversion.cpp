#include "core/numberconversion.h"

#include "core/textfile.h"

#include <QByteArray>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace NumberConversion {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

qsizetype digitsFrom(QByteArrayView text, qsizetype at)
{
    while (at < text.size() && isDigit(text[at]))
        ++at;
    return at;
}

// The length of the number at the start of text: [sign] digits [. digits]
// [exponent], with at least one digit before or after the point. 0 if none.
qsizetype numberLength(QByteArrayView text)
{
    qsizetype at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    const qsizetype intEnd = digitsFrom(text, at);
    qsizetype end = intEnd;
    bool anyDigit = intEnd > at;
    if (end < text.size() && text[end] == '.') {
        const qsizetype fracEnd = digitsFrom(text, end + 1);
        anyDigit = anyDigit || fracEnd > end + 1;
        end = fracEnd;
    }
    if (!anyDigit)
        return 0;
    // An exponent counts only when digits follow it ("12e" is 12).
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        qsizetype exp = end + 1;
        if (exp < text.size() && (text[exp] == '+' || text[exp] == '-'))
            ++exp;
        const qsizetype expEnd = digitsFrom(text, exp);
        if (expEnd > exp)
            end = expEnd;
    }
    return end;
}

std::optional<qint32> roundToInt32(QByteArrayView number)
{
    // strtod in the C locale: the decimal point is "." whatever the user's
    // locale; an overflow gives infinity and fails below, an underflow gives 0.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const QByteArray terminated = number.toByteArray();
    const double value = strtod_l(terminated.constData(), nullptr, cLocale);
    // nearbyint follows the default rounding mode, which rounds halves to even.
    const double rounded = std::nearbyint(value);
    if (!(rounded >= std::numeric_limits<qint32>::min()
            && rounded <= std::numeric_limits<qint32>::max()))
        return std::nullopt;
    return static_cast<qint32>(rounded);
}

} // namespace

std::optional<qint32> leadingNumber(QByteArrayView text)
{
    QByteArray packed;
    packed.reserve(text.size());
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n')
            packed += c;
    }
    const qsizetype length = numberLength(packed);
    if (length == 0)
        return 0;
    return roundToInt32(QByteArrayView(packed).first(length));
}

std::optional<qint32> wholeNumber(QByteArrayView text)
{
    const QByteArrayView trimmed = TextFile::trimSpaces(text);
    const qsizetype length = numberLength(trimmed);
    if (length == 0 || length != trimmed.size())
        return std::nullopt;
    return roundToInt32(trimmed);
}

} // namespace NumberConversion
