#include "core/settings/numberconversion.h"

#include "common/textfile.h"

#include <QByteArray>

#include <charconv>
#include <cmath>
#include <limits>

namespace NumberConversion {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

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

// Whether a number that no double can hold is too large rather than too
// small: its first significant digit, shifted by the exponent, stands left of
// the decimal point.
bool isHuge(QByteArrayView number)
{
    const qsizetype exponentAt
        = number.indexOf('e') >= 0 ? number.indexOf('e') : number.indexOf('E');
    const QByteArrayView mantissa = exponentAt >= 0 ? number.first(exponentAt) : number;
    qint64 order = 0; // of the first significant digit, 0 for the units
    const qsizetype point = mantissa.indexOf('.') >= 0 ? mantissa.indexOf('.') : mantissa.size();
    for (qsizetype at = 0; at < mantissa.size(); ++at) {
        if (isDigit(mantissa[at]) && mantissa[at] != '0') {
            order = at < point ? point - at - 1 : point - at;
            break;
        }
    }
    qint64 exponent = 0;
    if (exponentAt >= 0) {
        QByteArrayView digits = number.sliced(exponentAt + 1);
        const bool negative = digits.startsWith('-');
        if (digits.startsWith('-') || digits.startsWith('+'))
            digits = digits.sliced(1);
        for (char c : digits)
            exponent = qMin<qint64>(exponent * 10 + (c - '0'), 1'000'000'000);
        exponent = negative ? -exponent : exponent;
    }
    return order + exponent > 0;
}

std::optional<qint32> roundToInt32(QByteArrayView number)
{
    // from_chars reads "." as the decimal point whatever the user's locale;
    // it takes no "+" sign.
    const QByteArrayView magnitude = number.startsWith('+') ? number.sliced(1) : number;
    double value = 0;
    const auto [end, error] = std::from_chars(magnitude.begin(), magnitude.end(), value);
    if (error == std::errc::result_out_of_range) {
        if (isHuge(magnitude))
            return std::nullopt;
        value = 0; // too small for a double: it rounds to 0 anyway
    } else if (error != std::errc() || end != magnitude.end()) {
        return std::nullopt;
    }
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
