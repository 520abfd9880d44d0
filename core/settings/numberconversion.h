#pragma once

#include <QByteArrayView>

#include <optional>

// The two ways the Local Port setting is turned into a number. Both read a
// decimal number with an optional sign, "." as the decimal point and an
// optional exponent, round it to the nearest whole number (halves to the even
// one) and fail outside the 32-bit signed range.
namespace NumberConversion {

// Lenient, as Listen reads the setting: spaces, tabs and line feeds anywhere
// are dropped first; the number is whatever the text begins with and ends at
// the first character that cannot continue it; a text that does not begin
// with a number gives 0.
std::optional<qint32> leadingNumber(QByteArrayView text);

// Strict, as Accept reads the setting: the whole text must be one number,
// with only spaces around it.
std::optional<qint32> wholeNumber(QByteArrayView text);

} // namespace NumberConversion
