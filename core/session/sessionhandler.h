#pragma once

#include "core/session/incomingdatahandler.h"
#include "core/session/numberedhost.h"

// The handler of one session when several clients are served at once: its
// entries carry the session's number, and its upload goes to a file of its
// own. It outlives its session until its last job in the upload pipeline has
// run.
class SessionHandler
{
public:
    SessionHandler(HandlerHost &server, UploadPipeline &uploads, const ProgramFiles &files,
        int number, int &shownExport, const Settings &settings)
        : host(server, number, shownExport)
        , handler(host, uploads, files.sessionReceived(number), files.sessionIncompleteMark(number))
    {
        handler.setSettings(settings);
    }

    NumberedHost host;
    IncomingDataHandler handler;
};
