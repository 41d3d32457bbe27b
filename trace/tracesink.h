#pragma once
// What the route-diagnostics engine, which knows no window, tells the window
// that runs it. The dialog implements it by handing each call to the GUI
// thread; tests record the calls. Callable from any thread.
#include <array>

#include <wx/string.h>

namespace ZUMO::Trace {

enum class Family { IPv4, IPv6 };

// The notebook's pages, in their order.
enum class Page { DNSSetting, DNSTest, IPInfo, Traceroute, MTRv4, MTRv6, PortStatus, Upload };

class ITraceSink {
public:
    virtual ~ITraceSink() = default;
    virtual void AppendMemo(Page page, const wxString& text) = 0;
    virtual void ShowPage(Page page) = 0;
    // The gauge: a value (the sink clamps it to 0..100), the indeterminate
    // mode, and the creep timer that adds `step` every second.
    virtual void UpdateGauge(int value) = 0;
    virtual void GaugePulse() = 0;
    virtual void StartGaugeTimer(float step) = 0;
    virtual void StopGaugeTimer() = 0;
    virtual void MessageBox(const wxString& caption, const wxString& message) = 0;
    // The run's own controls: a memo emptied, the three run buttons
    // ("開始測試", "重新上傳", "儲存") enabled or disabled, the start button's
    // label. A sink that only watches the steps may ignore them.
    virtual void ClearMemo(Page) {}
    virtual void EnableButtons(bool start, bool reUpload, bool save) {}
    virtual void SetStartLabel(const wxString&) {}
    // The family's grid of the per-hop rounds: emptied to `rows` new rows,
    // and one row's nine cells (No, IP, Loss%, Sent, Recv, Min, Avg, Max,
    // Last) set.
    virtual void SetGridRows(Family, int /*rows*/) {}
    virtual void SetGridRow(Family, int /*row*/, const std::array<wxString, 9>& /*cells*/) {}
};

} // namespace ZUMO::Trace
