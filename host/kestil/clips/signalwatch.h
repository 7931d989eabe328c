// SIGINT and SIGTERM stop a clip's run: while a SignalWatch lives they are noted, and Check
// throws an Interrupted for one that came, so that the temporary output goes with the run.
#pragma once

#include <signal.h>

#include "host/kestil/common/signals.h"
#include "host/kestil/common/toolerror.h"

namespace clips {

class SignalWatch {
public:
    SignalWatch() { ClearNotedStopSignal(); }
    static void Check()
    {
        if (const int s = NotedStopSignal())
            throw Interrupted(s);
    }

private:
    const SignalScope stop_{{SIGINT, SIGTERM}, NoteStopSignal};
    // Past a file size limit, a write fails (and is reported) instead of ending kestil.
    const SignalScope fileSize_{{SIGXFSZ}, SIG_IGN};
};

}  // namespace clips
