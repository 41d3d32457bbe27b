/*
 * Captures wx log records in memory for tests. On construction it becomes wx's active log target
 * and raises the level to the maximum, so no line is filtered out. On destruction it puts back the
 * previous target and level. Each reading method flushes first, so lines held back from other
 * threads are included.
 */
#pragma once
// Collects the lines written through vSavelog while it lives; lines logged on
// other threads arrive when Lines() flushes.
#include <mutex>
#include <string>
#include <vector>

#include <wx/log.h>

namespace velmora_test {

class LogCapture : public wxLog {
public:
    // SetActiveTarget returns the previous target; it is kept only so the destructor can put it
    // back.
    LogCapture() : m_old(wxLog::SetActiveTarget(this)), m_oldLevel(wxLog::GetLogLevel())
    {
        wxLog::SetLogLevel(wxLOG_Max);
        wxLog::EnableLogging(true);
    }
    ~LogCapture() override
    {
        wxLog::SetActiveTarget(m_old);
        wxLog::SetLogLevel(m_oldLevel);
    }
    std::vector<wxString> Lines()
    {
        wxLog::FlushActive();
        std::lock_guard<std::mutex> lock(m_mutex);
        // A copy is returned, so callers can iterate over it while other threads keep logging.
        return m_lines;
    }
    bool Has(const wxString& line) { return Index(line) >= 0; }
    // Returns the position of the first exact match, or -1.
    int Index(const wxString& line)
    {
        auto lines = Lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line) return static_cast<int>(i);
        return -1;
    }
    // Any line containing the text.
    bool Mentions(const wxString& text)
    {
        for (const auto& l : Lines())
            if (l.find(text) != wxString::npos) return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

protected:
    // The level and record info are dropped; only the message text is kept.
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(msg);
    }

private:
    wxLog* m_old;
    wxLogLevel m_oldLevel;
    std::mutex m_mutex;
    std::vector<wxString> m_lines;
};

} // namespace velmora_test
