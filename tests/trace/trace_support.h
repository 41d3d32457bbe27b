/*
 * RecordingSink stands in for the window and records each AppendMemo call as a page and text pair.
 * Every other sink call is ignored. Memo joins one page's texts in the order they were appended.
 * One mutex guards the list for both appends and reads.
 */
#pragma once
// A sink that records what the route-diagnostics engine tells its window.
#include <mutex>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "trace/tracesink.h"

namespace trace_test {

class RecordingSink : public ZUMO::Trace::ITraceSink {
public:
    void AppendMemo(ZUMO::Trace::Page page, const wxString& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_memo.emplace_back(page, text);
    }
    void ShowPage(ZUMO::Trace::Page) override {}
    void UpdateGauge(int) override {}
    void GaugePulse() override {}
    void StartGaugeTimer(float) override {}
    void StopGaugeTimer() override {}
    void MessageBox(const wxString&, const wxString&) override {}

    // Everything appended to one page, in order.
    wxString Memo(ZUMO::Trace::Page page) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        wxString all;
        for (const auto& [p, text] : m_memo)
            if (p == page) all += text;
        return all;
    }

private:
    // This is mutable so that the const Memo can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::pair<ZUMO::Trace::Page, wxString>> m_memo;
};

} // namespace trace_test
