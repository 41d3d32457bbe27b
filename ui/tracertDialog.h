#pragma once
// The route-diagnostics window: a target to type or pick, the start button,
// eight result pages and a gauge. The run itself is the engine's
// (trace/tracertflow.h); the window is its sink and carries out every
// change on the GUI thread.
#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/grid.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include "common/events.h"
#include "common/liveness.h"
#include "trace/tracertflow.h"
#include "trace/tracesink.h"

// What the window reaches outside itself. Program() is the program's own;
// tests replace members of it.
struct tracertDialogEnv {
    ZUMO::Trace::TracertEnv trace;
    // Shows a message box (caption, message, style) over parent (null: none).
    std::function<void(const wxString& caption, const wxString& message, long style, wxWindow* parent)> messageBox;
    // Shows the customer-number dialog modally.
    std::function<void(wxTextEntryDialog&)> askCustomerNumber;
    // Where "儲存" writes; empty: the working directory (the program's folder).
    wxString saveFolder;

    static tracertDialogEnv Program();
};

class tracertDialog : public wxDialog, public ZUMO::Trace::ITraceSink {
public:
    explicit tracertDialog(tracertDialogEnv env = tracertDialogEnv::Program());
    ~tracertDialog() override;

    // Posters, callable from any thread: each queues its command to the window.
    // No window timer drives the per-hop rounds or waits for the uploads: the
    // rounds run on the run's worker on a steady clock (tracertFlow::vMTR),
    // and that worker ends the run once each upload has its outcome
    // (tracertFlow::vUploadReport, vRunEnded).
    void vStartGaugeTimer(float step);
    void vStopGaugeTimer();
    void UpdateGauge(int value) override;
    void MessageBoxByEvent(const wxString& caption, const wxString& message);

    // The sink of the run. These act on the controls and run on the GUI
    // thread; the engine reaches them through a forwarder that hands each
    // call over while the window lives.
    void AppendMemo(ZUMO::Trace::Page page, const wxString& text) override;
    void ShowPage(ZUMO::Trace::Page page) override;
    void GaugePulse() override;
    void StartGaugeTimer(float step) override { vStartGaugeTimer(step); }
    void StopGaugeTimer() override { vStopGaugeTimer(); }
    void MessageBox(const wxString& caption, const wxString& message) override { MessageBoxByEvent(caption, message); }
    void ClearMemo(ZUMO::Trace::Page page) override;
    void EnableButtons(bool start, bool reUpload, bool save) override;
    void SetStartLabel(const wxString& label) override;
    void SetGridRows(ZUMO::Trace::Family family, int rows) override;
    void SetGridRow(ZUMO::Trace::Family family, int row, const std::array<wxString, 9>& cells) override;

    // For tests and the later steps of a run.
    wxTextCtrl* Memo(ZUMO::Trace::Page page) const { return m_memos[static_cast<int>(page)]; }
    wxNotebook* GetNotebook() const { return m_notebook; }
    wxGauge* GetGauge() const { return m_gauge; }
    wxComboBox* GetTargetBox() const { return m_comboTarget; }
    wxButton* GetStartButton() const { return m_btnStart; }
    wxButton* GetSaveButton() const { return m_btnSave; }
    wxButton* GetReUploadButton() const { return m_btnReUpload; }
    wxButton* GetExitButton() const { return m_btnExit; }
    wxStaticText* GetIntro() const { return m_stIntro; }
    wxStaticText* GetPrompt() const { return m_stTargetPrompt; }
    wxStaticText* GetExamples() const { return m_stInputExamples; }
    wxGrid* GetGridV4() const { return m_gridMTRv4; }
    wxGrid* GetGridV6() const { return m_gridMTRv6; }
    wxTextEntryDialog* GetCustomerNumberDialog() const { return m_pCustomerNumberDialog; }
    const wxTimer& GetGaugeTimer() const { return m_timerGauge; }
    const wxTimer& GetPulseTimer() const { return m_timerPulse; }
    std::shared_ptr<ZUMO::Trace::tracertFlow> Flow() const { return m_pFlow; }

    void OnStartButton(wxCommandEvent& event);
    void OnReUploadButton(wxCommandEvent& event);
    void OnExitButton(wxCommandEvent& event);
    void OnSaveButton(wxCommandEvent& event);

private:
    void BuildGrid(wxGrid* grid);
    void StopRun();
    void OnClose(wxCloseEvent& event);
    void OnUpdateGauge(wxCommandEvent& event);
    void OnMessageBox(MyMessageBoxEvent& event);
    void OnStartGaugeTimer(wxCommandEvent& event);
    void OnStopGaugeTimer(wxCommandEvent& event);
    void OnGaugeTimer(wxTimerEvent& event);
    void OnPulseTimer(wxTimerEvent& event);
    void SetGaugeClamped(int value);

    wxGauge* m_gauge = nullptr;
    wxNotebook* m_notebook = nullptr;
    std::array<wxPanel*, 8> m_pages{};
    wxStaticText* m_stIntro = nullptr;
    wxStaticText* m_stTargetPrompt = nullptr;
    wxStaticText* m_stInputExamples = nullptr;
    wxComboBox* m_comboTarget = nullptr;
    wxButton* m_btnStart = nullptr;
    wxButton* m_btnSave = nullptr;
    wxButton* m_btnReUpload = nullptr;
    wxButton* m_btnExit = nullptr;
    // m_memoDNSSetting, m_memoDNSTest, m_memoIPInfo, m_memoTraceroute,
    // m_memoMTRv4, m_memoMTRv6, m_memoPortStatus, m_memoUpload: page order.
    std::array<wxTextCtrl*, 8> m_memos{};
    wxGrid* m_gridMTRv4 = nullptr;
    wxGrid* m_gridMTRv6 = nullptr;
    wxTimer m_timerGauge;
    // Moves the gauge while it is in its indeterminate mode: one Pulse()
    // moves the bar one step only. Setting a value stops it.
    wxTimer m_timerPulse;
    wxTextEntryDialog* m_pCustomerNumberDialog = nullptr;
    // Set by the posters on any thread, read by their handlers.
    std::atomic<float> m_fGaugeStep{0};
    std::atomic<int> m_iGaugeValue{0};

    tracertDialogEnv m_env;
    ZUMO::Liveness m_liveness;
    std::shared_ptr<ZUMO::Trace::tracertFlow> m_pFlow;
    bool m_bRunStopped = false; // GUI thread only; once set, no timer starts again
};
