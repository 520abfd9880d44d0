/*
 * Makes activities stamped with the local time and writes their entries, where chunks and sent
 * counts carry no time stamp.
 */
#include "core/activity.h"

#include "common/timestamp.h"

Activity Activity::now(ActivityKind kind, const QByteArray &text, Origin origin)
{
    return { localNow(), kind, text, origin };
}

QByteArray Activity::entry() const
{
    if (kind == ActivityKind::Chunk || kind == ActivityKind::Sent)
        return text;
    return timeStamp(time) + ' ' + text;
}
