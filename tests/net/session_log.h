#pragma once
// What the FTP sessions of a run logged, sorted by session ("(threadN) ..."):
// for a run of many sessions, what those that never reached the server said.
#include <map>
#include <set>
#include <string>

#include "support/logcapture.h"

namespace velmora_test {

struct SessionLog {
    // Every line of each session that never connected its control
    // connection, one indented line each, session by session.
    std::string unconnected;
    // Every failed lookup a session logged, the same way.
    std::string failedLookups;
};

inline SessionLog ReadSessionLog(LogCapture& log)
{
    std::map<std::string, std::string> bySession;
    std::set<std::string> connected;
    SessionLog out;
    for (const auto& l : log.Lines()) {
        const std::string line(l.utf8_str());
        if (line.rfind("(thread", 0) != 0) continue;
        const std::string no = line.substr(7, line.find(')') - 7);
        if (line.find(") Connected to ") != std::string::npos) connected.insert(no);
        if (line.find("handle_resolve") != std::string::npos) out.failedLookups += "\n  " + line;
        bySession[no] += "\n  " + line;
    }
    for (const auto& [no, text] : bySession)
        if (!connected.count(no)) out.unconnected += text;
    return out;
}

} // namespace velmora_test
