#pragma once

#include <QLatin1String>
#include <QString>

// Counts in words, right in the singular and the plural, for the nouns of the
// client's messages, which all take an s: "1 record", "2 records", "0 lines".
namespace Counted {

// The noun as it goes with the count: "record" for 1, "records" otherwise.
inline QString noun(qint64 count, QLatin1String singular)
{
    return count == 1 ? QString(singular) : singular + QLatin1Char('s');
}

// The count followed by its noun.
inline QString of(qint64 count, QLatin1String singular)
{
    return QString::number(count) + QLatin1Char(' ') + noun(count, singular);
}

} // namespace Counted
