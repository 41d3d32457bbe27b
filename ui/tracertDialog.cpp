/*
 * Builds the traceroute dialog and connects it to the tracertFlow engine through LiveSink. Button
 * handlers on the GUI thread call into the flow, and the flow's workers call the sink from any
 * thread. The sink either queues a call with CallAfter or stores a shared value and posts a named
 * event; it does neither once the destructor revokes the liveness token. StopRun ends timers and
 * workers once, from whichever of the close or the destructor comes first. The gauge moves by
 * queued values, a one-second creep timer and a 100 ms pulse timer for the indeterminate mode.
 */
#include "ui/tracertDialog.h"

#include <algorithm>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "gCommon.h"
#include "trace/tracelog.h"
#include "ui/windowkit.h"

using ZUMO::Trace::ITraceSink;
using ZUMO::Trace::Page;

namespace {

// The literals below are UTF-8; FromUTF8 decodes them whatever the build's narrow-string encoding.
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

// Indexed by Page's numeric value; the order must match the enum, since ShowPage selects the
// notebook page by that value.
const char* const kPageLabels[8] = {"DNS設定值", "DNS測試", "IP位址資訊", "路由追蹤",
                                    "路由診斷(v4)", "路由診斷(v6)", "通訊埠狀態", "資料上傳"};
// The nine column labels, in the order of the cells array SetGridRow receives.
const char* const kGridColumns[9] = {"No", "IP", "Loss%", "Sent", "Recv", "Min", "Avg", "Max", "Last"};
// How often the indeterminate gauge moves one step.
constexpr int kPulseMs = 100;

// The engine's calls reach the window through this: each is handed to the
// GUI thread while the window lives, and dropped once it is gone.
class LiveSink : public ITraceSink {
public:
    // Each method below touches m_dlg only from inside IfAlive, so after Revoke the sink's calls
    // do nothing.
    LiveSink(ZUMO::Liveness::Weak weak, tracertDialog* dlg) : m_weak(std::move(weak)), m_dlg(dlg) {}

    void AppendMemo(Page page, const wxString& text) override
    {
        // Copies of page and text travel in the queued lambda, since the caller's reference may be
        // gone before the GUI thread runs it.
        Gui([page, text](tracertDialog* d) { d->AppendMemo(page, text); });
    }
    void ShowPage(Page page) override
    {
        Gui([page](tracertDialog* d) { d->ShowPage(page); });
    }
    void GaugePulse() override
    {
        Gui([](tracertDialog* d) { d->GaugePulse(); });
    }
    void ClearMemo(Page page) override
    {
        Gui([page](tracertDialog* d) { d->ClearMemo(page); });
    }
    void EnableButtons(bool start, bool reUpload, bool save) override
    {
        Gui([=](tracertDialog* d) { d->EnableButtons(start, reUpload, save); });
    }
    void SetStartLabel(const wxString& label) override
    {
        Gui([label](tracertDialog* d) { d->SetStartLabel(label); });
    }
    void SetGridRows(ZUMO::Trace::Family family, int rows) override
    {
        Gui([=](tracertDialog* d) { d->SetGridRows(family, rows); });
    }
    void SetGridRow(ZUMO::Trace::Family family, int row, const std::array<wxString, 9>& cells) override
    {
        // The array is captured by value, so all nine strings are copied into the queued call.
        Gui([=](tracertDialog* d) { d->SetGridRow(family, row, cells); });
    }
    // The posters queue events themselves.
    void UpdateGauge(int value) override
    {
        // Capturing by reference is enough here: the poster runs before IfAlive returns, storing
        // the value and queueing its own event.
        m_weak.IfAlive([&] { m_dlg->UpdateGauge(value); });
    }
    void StartGaugeTimer(float step) override
    {
        m_weak.IfAlive([&] { m_dlg->vStartGaugeTimer(step); });
    }
    void StopGaugeTimer() override
    {
        m_weak.IfAlive([&] { m_dlg->vStopGaugeTimer(); });
    }
    void MessageBox(const wxString& caption, const wxString& message) override
    {
        // Goes through an event, so the box is shown on the GUI thread by OnMessageBox.
        m_weak.IfAlive([&] { m_dlg->MessageBoxByEvent(caption, message); });
    }

private:
    template <class Fn> void Gui(Fn fn)
    {
        // A local copy of the pointer, so the queued lambda can capture it by value and outlive
        // this call.
        tracertDialog* d = m_dlg;
        // The liveness check covers only the queueing; the queued call itself runs later on the
        // GUI thread.
        m_weak.IfAlive([&] { d->CallAfter([d, fn] { fn(d); }); });
    }

    ZUMO::Liveness::Weak m_weak;
    tracertDialog* m_dlg;
};

// Shown beside the notebook as examples of target formats: host names, a name with a port, IPv4
// and IPv6 addresses.
wxString InputExamples()
{
    return U("輸入格式範例:\n"
             "www.example\n"
             "www.example:80\n"
             "測試.example\n"
             "xn--g6w251d.example\n"
             "192.0.2.1\n"
             "2001:db8::1\n");
}

} // namespace

// The program's message box uses the parent it is given; the customer-number prompt is only shown
// modally, and the caller reads its value afterwards.
tracertDialogEnv tracertDialogEnv::Program()
{
    tracertDialogEnv env;
    env.messageBox = [](const wxString& caption, const wxString& message, long style, wxWindow* parent) {
        wxMessageBox(message, caption, style, parent);
    };
    env.askCustomerNumber = [](wxTextEntryDialog& dialog) { dialog.ShowModal(); };
    return env;
}

tracertDialog::tracertDialog(tracertDialogEnv env)
    : wxDialog(nullptr, wxID_ANY, U("TraceRoute量測工具"), wxDefaultPosition, wxSize(800, 600),
               wxDEFAULT_DIALOG_STYLE, "dialog"),
      m_env(std::move(env))
{
    // One 12-point font for the buttons, the labels, the combo box and the notebook.
    const wxFont font(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, WindowFaceName());

    m_btnStart = new wxButton(this, wxID_ANY, U("開始測試"));
    m_btnSave = new wxButton(this, wxID_ANY, U("儲存"));
    m_btnReUpload = new wxButton(this, wxID_ANY, U("重新上傳"));
    m_btnExit = new wxButton(this, wxID_ANY, U("結束"));
    for (wxButton* b : {m_btnStart, m_btnSave, m_btnReUpload, m_btnExit}) b->SetFont(font);

    m_gauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    m_stIntro = new wxStaticText(this, wxID_ANY, U("TraceRoute量測工具，請依澄峰數通客服中心說明操作。"));
    m_stTargetPrompt = new wxStaticText(this, wxID_ANY, U("請輸入測試目標網址或IP:"));
    m_stInputExamples = new wxStaticText(this, wxID_ANY, InputExamples());
    for (wxStaticText* t : {m_stIntro, m_stTargetPrompt, m_stInputExamples}) t->SetFont(font);

    m_comboTarget = new wxComboBox(this, wxID_ANY, wxString());
    m_comboTarget->SetFont(font);
    // The shared default targets fill the combo and the first is preselected; an empty list leaves
    // the box blank for typing.
    for (const wxString& url : gpCom->gTracertInfo.vDefault_URL) m_comboTarget->Append(url);
    if (m_comboTarget->GetCount() > 0) m_comboTarget->SetSelection(0);

    m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxSize(500, 300));
    m_notebook->SetFont(font);
    for (auto& page : m_pages)
        page = new wxPanel(m_notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // One read-only memo per page, indexed like kPageLabels and Page.
    for (int i = 0; i < 8; ++i)
        m_memos[i] = new wxTextCtrl(m_pages[i], wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                    wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL,
                                    wxDefaultValidator, i == 0 ? "ID_TEXTCTRL_Memo_GetDNS" : wxTextCtrlNameStr);
    // The grids sit on pages 4 and 5, Page::MTRv4 and Page::MTRv6.
    m_gridMTRv4 = new wxGrid(m_pages[4], wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "ID_GRID1");
    m_gridMTRv6 = new wxGrid(m_pages[5], wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS, "ID_GRID2");
    BuildGrid(m_gridMTRv4);
    BuildGrid(m_gridMTRv6);

    for (int i = 0; i < 8; ++i) {
        // The MTR pages stack the memo over the grid, giving the grid twice the memo's height;
        // every other page holds its memo alone.
        const bool withGrid = i == 4 || i == 5;
        auto* sizer = new wxBoxSizer(withGrid ? wxVERTICAL : wxHORIZONTAL);
        sizer->Add(m_memos[i], 1, wxEXPAND | wxALL, 5);
        if (withGrid) sizer->Add(i == 4 ? m_gridMTRv4 : m_gridMTRv6, 2, wxEXPAND | wxALL, 5);
        m_pages[i]->SetSizer(sizer);
        sizer->Fit(m_pages[i]);
    }
    for (int i = 0; i < 8; ++i) m_notebook->AddPage(m_pages[i], U(kPageLabels[i]), false);

    // A box around one item that fills it (a border of 0: none at all).
    auto around = [](int orient, auto* item, int border) {
        auto* box = new wxBoxSizer(orient);
        box->Add(item, 100, border ? wxEXPAND | wxALL : wxEXPAND, border);
        return box;
    };
    // A box of two items shared by their proportions.
    auto pair = [](int orient, wxSizer* first, int firstShare, wxSizer* second, int secondShare) {
        auto* box = new wxBoxSizer(orient);
        box->Add(first, firstShare, wxEXPAND, 0);
        box->Add(second, secondShare, wxEXPAND, 0);
        return box;
    };
    // Shares by proportion: the prompt takes 30 of the row's 100 parts of width and the combo 70;
    // the boxes below split the same way.
    auto* targetRow = pair(wxHORIZONTAL, around(wxHORIZONTAL, m_stTargetPrompt, 10), 30,
                           around(wxHORIZONTAL, m_comboTarget, 5), 70);
    auto* textBlock = pair(wxVERTICAL, around(wxHORIZONTAL, m_stIntro, 10), 50, targetRow, 50);
    auto* upper = pair(wxHORIZONTAL, textBlock, 85, around(wxHORIZONTAL, m_btnStart, 5), 15);
    auto* top = pair(wxVERTICAL, upper, 80, around(wxHORIZONTAL, m_gauge, 0), 20);
    auto* middle = pair(wxHORIZONTAL, around(wxVERTICAL, m_stInputExamples, 10), 20,
                        around(wxVERTICAL, m_notebook, 5), 80);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // A stretch spacer of 55 parts pushes the three buttons to the right, each taking 15.
    buttons->Add(0, 0, 55, wxEXPAND, 0);
    buttons->Add(m_btnReUpload, 15, wxEXPAND | wxALL, 5);
    buttons->Add(m_btnSave, 15, wxEXPAND | wxALL, 5);
    buttons->Add(m_btnExit, 15, wxEXPAND | wxALL, 5);
    auto* window = new wxBoxSizer(wxVERTICAL);
    window->Add(top, 15, wxEXPAND, 0);
    window->Add(middle, 75, wxEXPAND, 0);
    window->Add(buttons, 10, wxEXPAND, 0);
    SetSizer(window);
    Layout();

    // Made once and kept, so its field still holds the last confirmed number the next time save is
    // pressed.
    m_pCustomerNumberDialog = new wxTextEntryDialog(this, U("請輸入QX/專線號碼"), U("【QX/專線號碼】"), wxString(),
                                                    wxOK | wxCANCEL | wxCENTRE);

    m_btnStart->Bind(wxEVT_BUTTON, &tracertDialog::OnStartButton, this);
    m_btnExit->Bind(wxEVT_BUTTON, &tracertDialog::OnExitButton, this);
    m_btnReUpload->Bind(wxEVT_BUTTON, &tracertDialog::OnReUploadButton, this);
    m_btnSave->Bind(wxEVT_BUTTON, &tracertDialog::OnSaveButton, this);
    Bind(wxEVT_COMMAND_UPDATE_TRACERT_GAUGE, &tracertDialog::OnUpdateGauge, this);
    Bind(wxEVT_MY_MESSAGE_BOX, &tracertDialog::OnMessageBox, this);
    Bind(wxEVT_COMMAND_START_GAUGE_TIMER, &tracertDialog::OnStartGaugeTimer, this);
    Bind(wxEVT_COMMAND_STOP_GAUGE_TIMER, &tracertDialog::OnStopGaugeTimer, this);
    m_timerGauge.Bind(wxEVT_TIMER, &tracertDialog::OnGaugeTimer, this);
    m_timerPulse.Bind(wxEVT_TIMER, &tracertDialog::OnPulseTimer, this);
    Bind(wxEVT_CLOSE_WINDOW, &tracertDialog::OnClose, this);

    // The sink holds a watch on m_liveness, so the flow's callbacks reach this window only until
    // the destructor revokes it.
    m_pFlow = ZUMO::Trace::tracertFlow::Create(std::make_shared<LiveSink>(m_liveness.Watch(), this), m_env.trace);

    // Before the first run only start and exit work; the others are enabled later through
    // EnableButtons.
    m_btnStart->Enable();
    m_btnExit->Enable();
    m_btnReUpload->Disable();
    m_btnSave->Disable();
}

tracertDialog::~tracertDialog()
{
    // No worker reaches the window from here on.
    m_liveness.Revoke();
    // Revoke comes first, so no worker's call is queued or posted while StopRun waits for the
    // workers.
    StopRun();
    // Made before the window was shown, it has no parent to go with.
    delete m_pCustomerNumberDialog;
}

void tracertDialog::BuildGrid(wxGrid* grid)
{
    // No rows at first; SetGridRows sizes the grid on each run.
    grid->CreateGrid(0, 9);
    // Row labels are hidden, since the No column numbers the hops.
    grid->SetRowLabelSize(0);
    grid->EnableEditing(false);
    grid->EnableGridLines(true);
    grid->SetDefaultCellFont(grid->GetFont());
    for (int c = 0; c < 9; ++c) {
        grid->SetColLabelValue(c, kGridColumns[c]);
        if (c == 1)
            grid->SetColSize(c, 200);
        else
            grid->AutoSizeColLabelSize(c);
    }
}

// Timers first, so nothing of the run's ticks follows; then the workers,
// with the environment's bound, once: the close and the destructor that
// follows it do not wait twice.
void tracertDialog::StopRun()
{
    // The flag is set before anything stops, so a start-timer event or pulse arriving afterwards
    // is refused by OnStartGaugeTimer and GaugePulse.
    if (m_bRunStopped) return;
    m_bRunStopped = true;
    m_timerGauge.Stop();
    m_timerPulse.Stop();
    // A false result from Stop means workers outlived the bound; the close goes on, and only their
    // count is logged.
    if (m_pFlow && !m_pFlow->Stop())
        vSavelog(wxString::Format("tracertDialog: %d workers still running at close", m_pFlow->Running()));
}

// ---- posters ----

void tracertDialog::vStartGaugeTimer(float step)
{
    // Stored before the event is posted, so the first tick of the timer that event starts already
    // adds this step.
    m_fGaugeStep = step;
    PostNamedCommand(this, wxEVT_COMMAND_START_GAUGE_TIMER, "vStartGaugeTimer");
}
void tracertDialog::vStopGaugeTimer() { PostNamedCommand(this, wxEVT_COMMAND_STOP_GAUGE_TIMER, "vStopGaugeTimer"); }
void tracertDialog::UpdateGauge(int value)
{
    // Only the latest value is kept: if several posts pile up, each handler applies the newest.
    m_iGaugeValue = value;
    PostNamedCommand(this, wxEVT_COMMAND_UPDATE_TRACERT_GAUGE, "UpdateGauge");
}

void tracertDialog::MessageBoxByEvent(const wxString& caption, const wxString& message)
{
    PostMessageBoxEvent(this, caption, message);
}

// ---- handlers ----

void tracertDialog::OnMessageBox(MyMessageBoxEvent& event)
{
    // No parent here, unlike the save result's box, which is parented to this dialog.
    m_env.messageBox(event.szCaption, event.szMessage, wxOK | wxICON_INFORMATION, nullptr);
}

// A value ends the indeterminate mode.
void tracertDialog::SetGaugeClamped(int value)
{
    m_timerPulse.Stop();
    // A value of 130 shows as 100, and -5 as 0.
    m_gauge->SetValue(std::clamp(value, 0, 100));
}

// Workers write m_iGaugeValue; it is read here on the GUI thread with load().
void tracertDialog::OnUpdateGauge(wxCommandEvent&) { SetGaugeClamped(m_iGaugeValue.load()); }

// A start queued before the close comes too late: the close stopped the
// timers for good.
void tracertDialog::OnStartGaugeTimer(wxCommandEvent&)
{
    if (!m_bRunStopped) m_timerGauge.Start(1000, wxTIMER_CONTINUOUS);
}
void tracertDialog::OnStopGaugeTimer(wxCommandEvent&) { m_timerGauge.Stop(); }

void tracertDialog::OnGaugeTimer(wxTimerEvent&)
{
    wxMilliSleep(1);
    // Each second adds the step to the shown value and truncates. From 37 with a step of 2.5 the
    // gauge shows 39, then 41, since each tick loses the fraction; it is capped at 100, and any
    // pulsing stops.
    SetGaugeClamped(static_cast<int>(static_cast<float>(m_gauge->GetValue()) + m_fGaugeStep.load()));
}

// The three buttons go off at once on the GUI thread, so a second click or
// "儲存" handled before the run's first queued call finds them disabled;
// and one run at a time: a click during a run changes nothing of it.
void tracertDialog::OnStartButton(wxCommandEvent&)
{
    if (m_pFlow->RunActive()) return;
    EnableButtons(false, false, false);
    // Every run starts from empty memos and grids; ClearGrid only blanks cells, and the rows go
    // when SetGridRows runs.
    for (wxTextCtrl* memo : m_memos) memo->Clear();
    for (wxGrid* grid : {m_gridMTRv4, m_gridMTRv6})
        if (grid->GetNumberRows() > 0) grid->ClearGrid();
    // The flow is told whether this is a first start; the label holds "重新測試" only after
    // SetStartLabel set it.
    const bool firstStart = m_btnStart->GetLabel().find(U("重新測試")) == wxString::npos;
    m_pFlow->OnStartButton(m_comboTarget->GetValue(), firstStart);
}

void tracertDialog::OnReUploadButton(wxCommandEvent&)
{
    if (m_pFlow->RunActive()) return;
    EnableButtons(false, false, false);
    // The buttons go off first, for the same reason as in OnStartButton.
    m_pFlow->OnReUploadButton();
}

// The value used is the dialog's after it closes: the last one confirmed.
// Not while a run's worker still writes the results.
void tracertDialog::OnSaveButton(wxCommandEvent&)
{
    if (m_pFlow->RunActive()) return;
    m_env.askCustomerNumber(*m_pCustomerNumberDialog);
    const ZUMO::Trace::SaveOutcome outcome =
        ZUMO::Trace::SaveTraceLog(m_pCustomerNumberDialog->GetValue(), m_pFlow->Results(),
                                  ZUMO::Trace::TraceHostFacts::FromShared(*gpCom), m_env.saveFolder);
    // The outcome's caption and message are shown, parented to this dialog, whether the save
    // succeeded or not.
    m_env.messageBox(outcome.caption, outcome.message, wxOK | wxCENTRE, this);
}

// Close raises the close event, so StopRun runs through OnClose.
void tracertDialog::OnExitButton(wxCommandEvent&) { Close(); }

// Closing mid-run: the run stops before the modal loop ends, so the main
// window's close path finds no worker of this window left.
void tracertDialog::OnClose(wxCloseEvent& event)
{
    StopRun();
    // Skip lets the default handling close the dialog once the run has stopped.
    event.Skip();
}

// ---- the sink's control work (GUI thread) ----

void tracertDialog::AppendMemo(Page page, const wxString& text) { Memo(page)->AppendText(text); }
// The Page value is the notebook index, since the pages were added in enum order.
void tracertDialog::ShowPage(Page page) { m_notebook->SetSelection(static_cast<size_t>(page)); }
void tracertDialog::GaugePulse()
{
    m_gauge->Pulse();
    // The 100 ms pulse timer starts only once. A pulse after StopRun moves the gauge one step but
    // starts no timer.
    if (!m_bRunStopped && !m_timerPulse.IsRunning()) m_timerPulse.Start(kPulseMs, wxTIMER_CONTINUOUS);
}

void tracertDialog::OnPulseTimer(wxTimerEvent&) { m_gauge->Pulse(); }
void tracertDialog::ClearMemo(Page page) { Memo(page)->Clear(); }

void tracertDialog::EnableButtons(bool start, bool reUpload, bool save)
{
    m_btnStart->Enable(start);
    m_btnReUpload->Enable(reUpload);
    m_btnSave->Enable(save);
}

void tracertDialog::SetStartLabel(const wxString& label) { m_btnStart->SetLabel(label); }

void tracertDialog::SetGridRows(ZUMO::Trace::Family family, int rows)
{
    wxGrid* grid = family == ZUMO::Trace::Family::IPv4 ? m_gridMTRv4 : m_gridMTRv6;
    // Old rows are deleted rather than cleared, so a run with fewer hops leaves none behind; a
    // count of 0 or less leaves the grid empty.
    if (grid->GetNumberRows() > 0) grid->DeleteRows(0, grid->GetNumberRows());
    if (rows > 0) grid->AppendRows(rows);
}

void tracertDialog::SetGridRow(ZUMO::Trace::Family family, int row, const std::array<wxString, 9>& cells)
{
    wxGrid* grid = family == ZUMO::Trace::Family::IPv4 ? m_gridMTRv4 : m_gridMTRv6;
    // A row outside the current rows is dropped, for example a late call after SetGridRows shrank
    // the grid.
    if (row < 0 || row >= grid->GetNumberRows()) return;
    for (int c = 0; c < 9; ++c) grid->SetCellValue(row, c, cells[c]);
}
