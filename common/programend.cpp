#include "common/programend.h"

#include <cstdlib>

#include "common/logwriter.h"
#include "common/workers.h"
#include "gCommon.h"

namespace ZUMO {

void EndWorkersAndReleaseSharedState(std::chrono::milliseconds bound, int exitCode)
{
    auto& workers = WorkerRegistry::Instance();
    workers.RequestStop();
    workers.Close();
    if (workers.JoinAll(bound)) {
        delete gpCom;
        gpCom = nullptr;
        FlushProgramLog();
        return;
    }
    // What the workers logged so far first, then the line that names them.
    FlushProgramLog();
    vSavelog(wxString::FromUTF8("[vExitProgram]workers still running: " + workers.RunningNames()));
    FlushProgramLog();
    std::_Exit(exitCode);
}

} // namespace ZUMO
