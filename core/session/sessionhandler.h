#pragma once

#include "core/session/incomingdatahandler.h"
#include "core/session/numberedhost.h"
#include "core/session/session.h"

#include <QPointer>

// The handler of one session when several clients are served at once: its
// entries carry the session's number, its upload goes to a file of its own,
// and the end of its sync goes to its own session. It outlives its session
// until its last job in the upload pipeline has run.
class SessionHandler
{
public:
    SessionHandler(HandlerHost &server, UploadPipeline &uploads, const ProgramFiles &files,
        int number, int &shownExport, const Settings &settings)
        : host(server, number, shownExport,
            [this] {
                if (session)
                    session->syncEnded();
            })
        , handler(host, uploads, files.sessionReceived(number), files.sessionIncompleteMark(number))
    {
        handler.setSettings(settings);
    }

    NumberedHost host;
    IncomingDataHandler handler;
    QPointer<Session> session;
};
