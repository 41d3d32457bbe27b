// The route-diagnostics window: its controls, texts and layout, the gauge's
// posters and timer, a run through the window with fake DNS and trace
// steps, and closing or destroying it while a run is under way.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/tokenzr.h>

#include "gCommon.h"
#include "support/guipump.h"
#include "support/utf8.h"
#include "support/windowtest.h"
#include "ui/tracertDialog.h"

using namespace std::chrono_literals;
using ZUMO::Trace::Family;
using ZUMO::Trace::Page;

namespace {

using velmora_test::Click;
using velmora_test::N;
using velmora_test::ShownBox;
using velmora_test::U;

template <typename Pred> bool PumpUntil(Pred done, std::chrono::milliseconds bound = 10000ms)
{
    return velmora_test::PumpUntil(done, bound);
}

class TracertDialogTest : public ::testing::Test {
protected:
    std::vector<ShownBox> boxes;
    tracertDialogEnv env = tracertDialogEnv::Program();

    void SetUp() override
    {
        gpCom->gTracertInfo = ZUMO::TracertInfo();
        gpCom->gTracertInfo.vDefault_URL = {"www.example", "192.0.2.1", "2001:db8::1"};
        gpCom->gTracertInfo.iMTR_Size = 64;
        gpCom->gTracertInfo.iMTR_PL_Timeout = 1000;
        gpCom->gTracertInfo.iMTR_Interval = 100; // short rounds
        gpCom->gTracertInfo.iMTR_Run_Time = 1;
        gpCom->gszWanIPv4 = wxString("192.0.2.7");
        gpCom->gszWanIPv6 = wxString("2001:db8::7");
        env.messageBox = [this](const wxString& caption, const wxString& message, long style, wxWindow*) {
            boxes.push_back({message, caption, style, wxThread::IsMain()});
        };
        ZUMO::Trace::TracertEnv& t = env.trace;
        t.refreshAdapters = [] {};
        t.adapterDns = [] { return std::vector<AdapterDnsInfo>(); };
        t.resolve = [](const std::string&, const std::atomic<bool>&) { return KeyValueMap{{"IPv4", "198.51.100.1"}, {"IPv6", "2001:db8::1"}}; };
        t.nslookup = [](Family, ZUMO::Trace::ITraceSink& sink, const std::vector<wxString>&, const wxString& host,
                        int, const std::atomic<bool>&) {
            sink.AppendMemo(Page::DNSTest, "asked for " + host + "\n");
            return wxString();
        };
        t.traceProbes = [](Family, const std::string&, const ZUMO::Trace::TraceSettings&, ZUMO::Trace::HopTable&,
                           const std::atomic<bool>&) {};
        // The target answers every other round in 7 ms.
        t.mtrProbe = [](Family, const std::string& address, const ZUMO::Trace::TraceSettings&,
                        ZUMO::Trace::MTRProbeResult& r) {
            if (r.index % 2 == 0) r.ReturnIP = wxString(address);
            r.ulRoundTrip = 7;
            return true;
        };
        t.keepAlive = [](const std::atomic<bool>&) {};
        t.tcpConnections = [](Family) { return std::vector<TcpConnectionInfo>(); };
        gpCom->gTracertInfo.szReport_URL = "http://www.example/app/trace_report.aspx";
        t.postReport = [n = std::make_shared<int>(6)](const wxString&, const std::string&, const std::string&,
                                                      const std::atomic<bool>&) {
            return wxString::Format("Result_Seq=%d", ++*n);
        };
        t.getTestId = [](const std::atomic<bool>&) { return wxString("ok"); };
        t.getTraceConfig = [](const std::atomic<bool>&) {};
    }
};

TEST_F(TracertDialogTest, ControlsTextsAndFirstStates)
{
    tracertDialog d(env);
    EXPECT_EQ(N(d.GetTitle()), "TraceRoute量測工具");
    EXPECT_EQ(d.GetSize(), wxSize(800, 600));
    EXPECT_EQ(d.GetParent(), nullptr);
    EXPECT_EQ(N(d.GetIntro()->GetLabel()), "TraceRoute量測工具，請依澄峰數通客服中心說明操作。");
    EXPECT_EQ(N(d.GetPrompt()->GetLabel()), "請輸入測試目標網址或IP:");
    const wxString examples = d.GetExamples()->GetLabel();
    EXPECT_TRUE(examples.StartsWith(U("輸入格式範例:\n")));
    EXPECT_TRUE(examples.EndsWith("\n"));
    EXPECT_EQ(examples.Freq('\n'), 7);
    // Every example is a target the run can use.
    wxStringTokenizer lines(examples.AfterFirst('\n'), "\n");
    while (lines.HasMoreTokens()) {
        const wxString line = lines.GetNextToken();
        EXPECT_FALSE(ZUMO::Trace::ParseTargetHost(line).empty()) << N(line);
    }

    struct ButtonCase {
        wxButton* button;
        const char* label;
        bool enabled;
    };
    for (const ButtonCase& c : {ButtonCase{d.GetStartButton(), "開始測試", true},
                                ButtonCase{d.GetSaveButton(), "儲存", false},
                                ButtonCase{d.GetReUploadButton(), "重新上傳", false},
                                ButtonCase{d.GetExitButton(), "結束", true}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(N(c.button->GetLabel()), c.label);
        EXPECT_EQ(c.button->IsEnabled(), c.enabled);
        EXPECT_EQ(c.button->GetFont().GetPointSize(), 12);
    }

    wxComboBox* combo = d.GetTargetBox();
    ASSERT_EQ(combo->GetCount(), 3u);
    EXPECT_EQ(combo->GetString(2), "2001:db8::1");
    EXPECT_EQ(combo->GetSelection(), 0);
    EXPECT_EQ(combo->GetValue(), "www.example");

    const char* const labels[8] = {"DNS設定值", "DNS測試", "IP位址資訊", "路由追蹤",
                                   "路由診斷(v4)", "路由診斷(v6)", "通訊埠狀態", "資料上傳"};
    wxNotebook* book = d.GetNotebook();
    ASSERT_EQ(book->GetPageCount(), 8u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(labels[i]);
        EXPECT_EQ(N(book->GetPageText(i)), labels[i]);
        wxTextCtrl* memo = d.Memo(static_cast<Page>(i));
        EXPECT_EQ(memo->GetParent(), book->GetPage(i));
        EXPECT_TRUE(memo->IsMultiLine());
        EXPECT_FALSE(memo->IsEditable());
        EXPECT_TRUE(memo->GetValue().empty());
    }
    EXPECT_EQ(d.Memo(Page::DNSSetting)->GetName(), "ID_TEXTCTRL_Memo_GetDNS");

    const char* const columns[9] = {"No", "IP", "Loss%", "Sent", "Recv", "Min", "Avg", "Max", "Last"};
    struct GridCase {
        wxGrid* grid;
        const char* name;
        int page;
    };
    for (const GridCase& g : {GridCase{d.GetGridV4(), "ID_GRID1", 4}, GridCase{d.GetGridV6(), "ID_GRID2", 5}}) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.grid->GetName(), g.name);
        EXPECT_EQ(g.grid->GetParent(), book->GetPage(g.page));
        EXPECT_EQ(g.grid->GetNumberRows(), 0);
        ASSERT_EQ(g.grid->GetNumberCols(), 9);
        EXPECT_EQ(g.grid->GetRowLabelSize(), 0);
        EXPECT_FALSE(g.grid->IsEditable());
        EXPECT_TRUE(g.grid->GridLinesEnabled());
        EXPECT_EQ(g.grid->GetColSize(1), 200);
        for (int c = 0; c < 9; ++c) EXPECT_EQ(N(g.grid->GetColLabelValue(c)), columns[c]);
        // The grid sits under its memo and takes twice its height.
        wxTextCtrl* memo = d.Memo(static_cast<Page>(g.page));
        EXPECT_GT(g.grid->GetPosition().y, memo->GetPosition().y);
    }
    EXPECT_EQ(d.GetGauge()->GetRange(), 100);

    wxTextEntryDialog* number = d.GetCustomerNumberDialog();
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(N(number->GetTitle()), "【QX/專線號碼】");
    EXPECT_TRUE(number->GetValue().empty());
}

TEST_F(TracertDialogTest, LayoutBands)
{
    tracertDialog d(env);
    d.Show();
    ASSERT_TRUE(PumpUntil([&] { return d.IsShownOnScreen(); }));
    auto rect = [](wxWindow* w) { return w->GetRect(); };
    const wxRect intro = rect(d.GetIntro()), prompt = rect(d.GetPrompt()), combo = rect(d.GetTargetBox());
    const wxRect start = rect(d.GetStartButton()), gauge = rect(d.GetGauge());
    const wxRect examples = rect(d.GetExamples()), book = rect(d.GetNotebook());
    const wxRect reUpload = rect(d.GetReUploadButton()), save = rect(d.GetSaveButton()), exit = rect(d.GetExitButton());
    const wxSize client = d.GetClientSize();
    // Top band: intro over prompt and combo box, the start button at the right, the gauge under them.
    EXPECT_LT(intro.GetBottom(), combo.GetTop());
    EXPECT_LT(prompt.GetRight(), combo.GetLeft());
    EXPECT_GT(start.GetLeft(), combo.GetRight());
    EXPECT_GT(gauge.GetTop(), combo.GetBottom());
    EXPECT_EQ(gauge.GetWidth(), client.x);
    // Middle band: the examples left of the notebook, which takes four fifths.
    EXPECT_LT(examples.GetRight(), book.GetLeft());
    EXPECT_GT(book.GetTop(), gauge.GetBottom());
    EXPECT_GT(book.GetWidth(), 3 * examples.GetWidth());
    // Button row: re-upload, save, exit in the right 45%, under the notebook.
    EXPECT_GT(reUpload.GetLeft(), client.x * 0.5);
    EXPECT_LT(reUpload.GetRight(), save.GetLeft());
    EXPECT_LT(save.GetRight(), exit.GetLeft());
    EXPECT_GT(exit.GetTop(), book.GetBottom());
    EXPECT_NEAR(exit.GetRight(), client.x - 6, 2);
    d.Hide();
}

TEST_F(TracertDialogTest, GaugePostersClampAndTheTimerCreeps)
{
    tracertDialog d(env);
    wxGauge* gauge = d.GetGauge();
    struct Case {
        int posted, shown;
    };
    for (const Case& c : {Case{40, 40}, Case{150, 100}, Case{-5, 0}, Case{100, 100}}) {
        std::thread([&] { d.UpdateGauge(c.posted); }).join();
        ASSERT_TRUE(PumpUntil([&] { return gauge->GetValue() == c.shown; })) << c.posted;
    }
    // Two values posted before either is handled: the later one shows.
    gauge->SetValue(0);
    d.UpdateGauge(30);
    d.UpdateGauge(70);
    ASSERT_TRUE(PumpUntil([&] { return gauge->GetValue() != 0; }));
    EXPECT_EQ(gauge->GetValue(), 70);

    // 2.5 a tick, each tick truncating: 2, 4, 6.
    gauge->SetValue(0);
    d.vStartGaugeTimer(2.5f);
    std::vector<int> seen;
    ASSERT_TRUE(PumpUntil([&] {
        const int v = gauge->GetValue();
        if (seen.empty() || seen.back() != v) seen.push_back(v);
        return v >= 6;
    })) << ::testing::PrintToString(seen) << " running " << d.GetGaugeTimer().IsRunning();
    d.vStopGaugeTimer();
    ASSERT_TRUE(PumpUntil([&] { return !d.GetGaugeTimer().IsRunning(); }));
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 4, 6}));
    // Near the top the step stops at 100.
    gauge->SetValue(99);
    d.vStartGaugeTimer(2.5f);
    ASSERT_TRUE(PumpUntil([&] { return gauge->GetValue() == 100; }));
    d.vStopGaugeTimer();
    ASSERT_TRUE(PumpUntil([&] { return !d.GetGaugeTimer().IsRunning(); }));
}

// The indeterminate gauge keeps moving: a timer pulses it until a value is
// set, by a poster or by the creep timer's tick.
TEST_F(TracertDialogTest, ThePulsingGaugeMovesUntilAValueIsSet)
{
    tracertDialog d(env);
    d.Show();
    const wxTimer& pulse = d.GetPulseTimer();
    EXPECT_FALSE(pulse.IsRunning());
    d.GaugePulse();
    ASSERT_TRUE(pulse.IsRunning());
    EXPECT_LE(pulse.GetInterval(), 200);
    d.GaugePulse(); // a second call keeps the one timer
    velmora_test::Pump(300ms);
    EXPECT_TRUE(pulse.IsRunning());
    std::thread([&] { d.UpdateGauge(40); }).join();
    ASSERT_TRUE(PumpUntil([&] { return !pulse.IsRunning(); }));
    EXPECT_EQ(d.GetGauge()->GetValue(), 40);

    d.GaugePulse();
    ASSERT_TRUE(pulse.IsRunning());
    d.vStartGaugeTimer(1.0f);
    ASSERT_TRUE(PumpUntil([&] { return !pulse.IsRunning(); }, 5000ms));
    d.vStopGaugeTimer();
    ASSERT_TRUE(PumpUntil([&] { return !d.GetGaugeTimer().IsRunning(); }));
    d.Hide();
}

// A run that ends at the family check or at the mismatch of the trace's
// start leaves the gauge at a value: the idle window's gauge does not pulse.
TEST_F(TracertDialogTest, ARunEndingEarlyLeavesTheGaugeAtRest)
{
    struct Case {
        const char* what;
        const char* wan6;
        KeyValueMap found;
    };
    const Case cases[] = {
        {"IPv6 target on an IPv4 line", "null", {{"IPv4", ""}, {"IPv6", "2001:db8::1"}}},
        {"a name without addresses", "2001:db8::7", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        gpCom->gszWanIPv6 = wxString(c.wan6);
        env.trace.resolve = [found = c.found](const std::string&, const std::atomic<bool>&) { return found; };
        tracertDialog d(env);
        d.Show();
        d.GetGauge()->SetValue(30);
        Click(d.GetStartButton());
        ASSERT_TRUE(PumpUntil([&] { return d.GetStartButton()->IsEnabled(); }));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(N(boxes[0].caption), "Error code=97");
        EXPECT_FALSE(d.GetPulseTimer().IsRunning());
        EXPECT_EQ(d.GetGauge()->GetValue(), 0);
        EXPECT_TRUE(d.Flow()->Stop());
        d.Hide();
    }
}

// A pulse or a creep start the run queued just before the close comes
// after it: the close stopped the timers, and nothing starts them again.
TEST_F(TracertDialogTest, NoGaugeTimerStartsOnceTheCloseBegan)
{
    std::atomic<bool> queued{false};
    env.trace.nslookup = [&](Family, ZUMO::Trace::ITraceSink& sink, const std::vector<wxString>&, const wxString&,
                             int, const std::atomic<bool>& cancel) {
        sink.GaugePulse();
        sink.StartGaugeTimer(1.0f);
        queued = true;
        while (!cancel.load()) std::this_thread::sleep_for(1ms);
        return wxString();
    };
    tracertDialog d(env);
    d.Show();
    d.GetTargetBox()->SetValue("www.example");
    Click(d.GetStartButton());
    // Not pumped: both stay queued until the close has been handled.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!queued.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(queued.load());
    EXPECT_FALSE(d.GetPulseTimer().IsRunning());
    d.Close();
    EXPECT_EQ(d.Flow()->Running(), 0);
    velmora_test::Pump(300ms);
    EXPECT_FALSE(d.GetPulseTimer().IsRunning());
    EXPECT_FALSE(d.GetGaugeTimer().IsRunning());
}

TEST_F(TracertDialogTest, ARunFillsThePagesAndGivesTheButtonsBack)
{
    tracertDialog d(env);
    d.Memo(Page::Upload)->AppendText("old");
    d.GetTargetBox()->SetValue("http://www.example/a");
    Click(d.GetStartButton());
    EXPECT_FALSE(d.GetStartButton()->IsEnabled());
    EXPECT_TRUE(d.Memo(Page::Upload)->GetValue().empty()); // every memo cleared at the start
    ASSERT_TRUE(PumpUntil([&] { return d.GetReUploadButton()->IsEnabled(); }));
    EXPECT_EQ(N(d.GetStartButton()->GetLabel()), "重新測試");
    EXPECT_EQ(N(d.Memo(Page::DNSSetting)->GetValue()).rfind("測試目標 = http://www.example/a\n", 0), 0u);
    EXPECT_EQ(N(d.Memo(Page::DNSTest)->GetValue()), "asked for www.example\nasked for www.example\n");
    EXPECT_EQ(N(d.Memo(Page::IPInfo)->GetValue()),
              "IP addresses for http://www.example/a\n IPv6: 2001:db8::1\n IPv4: 198.51.100.1\n");
    EXPECT_EQ(N(d.Memo(Page::Traceroute)->GetValue()).rfind("開始發送traceroute IPv4封包\n", 0), 0u);
    EXPECT_NE(N(d.Memo(Page::Traceroute)->GetValue()).find("開始發送traceroute IPv6封包\n"), std::string::npos);
    // The rounds: no hop answered the trace, so each grid has the target's
    // row alone; then the listing's page and the upload's.
    EXPECT_EQ(d.GetNotebook()->GetSelection(), 7);
    EXPECT_EQ(N(d.Memo(Page::Upload)->GetValue()),
              "測試完成，正在上傳IPv4測試結果...\nIPv4測試結果上傳成功，序號 = 7"
              "\n\n測試完成，正在上傳IPv6測試結果...\nIPv6測試結果上傳成功，序號 = 8");
    EXPECT_EQ(N(d.Memo(Page::PortStatus)->GetValue()),
              "[netstat -n] IPv4\n完成[netstat -n] IPv4\n  \n  \n[netstat -n] IPv6\n完成[netstat -n] IPv6\n");
    for (wxGrid* grid : {d.GetGridV4(), d.GetGridV6()}) {
        ASSERT_EQ(grid->GetNumberRows(), 1);
        std::string row;
        for (int c = 0; c < 9; ++c) row += N(grid->GetCellValue(0, c)) + (c < 8 ? "|" : "");
        EXPECT_EQ(row, std::string("1|") + (grid == d.GetGridV4() ? "198.51.100.1" : "2001:db8::1") +
                           "|50.0|10|5|7|7|7|--");
    }
    EXPECT_EQ(N(d.Memo(Page::MTRv4)->GetValue()).rfind("vMTR_IPv4\n", 0), 0u);
    EXPECT_TRUE(d.GetStartButton()->IsEnabled());
    EXPECT_TRUE(d.GetReUploadButton()->IsEnabled());
    EXPECT_TRUE(d.GetSaveButton()->IsEnabled());
    EXPECT_TRUE(d.GetExitButton()->IsEnabled());
    EXPECT_TRUE(boxes.empty());

    // An empty target: the box, and only the start button back.
    d.GetTargetBox()->SetValue("");
    Click(d.GetStartButton());
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(N(boxes[0].caption), "Message");
    EXPECT_EQ(N(boxes[0].message), "請輸入測試網址");
    EXPECT_EQ(boxes[0].style, wxOK | wxICON_INFORMATION);
    ASSERT_TRUE(PumpUntil([&] { return d.GetStartButton()->IsEnabled(); }));
    EXPECT_FALSE(d.GetReUploadButton()->IsEnabled());
    EXPECT_TRUE(d.Flow()->Stop());
}

// Two clicks of "重新上傳" handled before any queued event (a double click,
// a busy GUI thread) give one upload: the buttons are off at once, and while
// the upload's worker lives "開始測試" and "儲存" change nothing either.
TEST_F(TracertDialogTest, OneReUploadPerClickAndNothingElseMeanwhile)
{
    std::atomic<int> posts{0}, testIds{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> hold{false};
    env.trace.postReport = [&](const wxString&, const std::string&, const std::string&, const std::atomic<bool>&) {
        return wxString::Format("Result_Seq=%d", ++posts);
    };
    env.trace.getTestId = [&, released](const std::atomic<bool>&) {
        ++testIds;
        if (hold.load()) released.wait();
        return wxString("ok");
    };
    int asks = 0;
    env.askCustomerNumber = [&](wxTextEntryDialog&) { ++asks; };
    tracertDialog d(env);
    d.GetTargetBox()->SetValue("www.example");
    Click(d.GetStartButton());
    ASSERT_TRUE(PumpUntil([&] { return d.GetReUploadButton()->IsEnabled(); }));
    ASSERT_EQ(posts.load(), 2);
    const wxString found = d.Memo(Page::DNSSetting)->GetValue();
    ASSERT_FALSE(found.empty());

    hold = true;
    wxCommandEvent click(wxEVT_BUTTON);
    d.OnReUploadButton(click);
    EXPECT_FALSE(d.GetReUploadButton()->IsEnabled());
    EXPECT_FALSE(d.GetSaveButton()->IsEnabled());
    EXPECT_FALSE(d.GetStartButton()->IsEnabled());
    d.OnReUploadButton(click);
    d.OnStartButton(click);
    d.OnSaveButton(click);
    ASSERT_TRUE(PumpUntil([&] { return testIds.load() >= 1; }));
    release.set_value();
    ASSERT_TRUE(PumpUntil([&] { return d.GetReUploadButton()->IsEnabled(); }));
    velmora_test::Pump(200ms); // room for a second upload to show
    EXPECT_EQ(testIds.load(), 1);
    EXPECT_EQ(posts.load(), 4);
    EXPECT_EQ(d.Memo(Page::Upload)->GetValue().Freq(L'【'), 1) << N(d.Memo(Page::Upload)->GetValue());
    EXPECT_EQ(d.Memo(Page::DNSSetting)->GetValue(), found); // no new run cleared it
    EXPECT_EQ(asks, 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(d.GetStartButton()->IsEnabled());
    EXPECT_TRUE(d.GetSaveButton()->IsEnabled());
    EXPECT_TRUE(d.Flow()->Stop());
}

// "儲存": the typed number names the file, each save appends one report,
// and a number with no letter or digit saves nothing.
TEST_F(TracertDialogTest, SaveAppendsTheReportToTheCustomersFile)
{
    std::string pattern = ::testing::TempDir() + "velmora-save-XXXXXX";
    char* folder = mkdtemp(pattern.data());
    ASSERT_NE(folder, nullptr);
    env.saveFolder = folder;
    wxString typed;
    env.askCustomerNumber = [&](wxTextEntryDialog& dlg) { dlg.SetValue(typed); };
    tracertDialog d(env);
    d.GetTargetBox()->SetValue("www.example");
    Click(d.GetStartButton());
    ASSERT_TRUE(PumpUntil([&] { return d.GetSaveButton()->IsEnabled(); }));
    const std::string file = std::string(folder) + "/CorvaneTraceLog_QX1234.txt";
    auto read = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    typed = "QX-12 34";
    Click(d.GetSaveButton());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(N(boxes[0].caption), "資訊");
    EXPECT_EQ(N(boxes[0].message), "儲存成功");
    EXPECT_EQ(boxes[0].style, wxOK | wxCENTRE);
    const std::string once = read();
    EXPECT_NE(once.find("QX-12 34\r\n"), std::string::npos); // printed as typed
    EXPECT_NE(once.find(N(d.Flow()->m_szResultSeqIPv6)), std::string::npos);
    EXPECT_EQ(once.find("\n\n"), std::string::npos) << "every line ends in CR LF";
    Click(d.GetSaveButton());
    const std::string twice = read(); // appended: the first report stays as it was
    EXPECT_EQ(twice.substr(0, once.size()), once);
    EXPECT_GT(twice.size(), once.size());
    typed = " -- ";
    Click(d.GetSaveButton());
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(N(boxes[2].caption), "錯誤");
    EXPECT_EQ(N(boxes[2].message), "未輸入QX/專線號碼，儲存失敗");
    EXPECT_TRUE(d.Flow()->Stop());
    std::remove(file.c_str());
    rmdir(folder);
}

// The customer-number dialog as the program shows it, answered by its own
// buttons: Cancel on the first save leaves no number; after a number was
// confirmed with OK, Cancel (with other text typed) saves under that number.
TEST_F(TracertDialogTest, CancellingTheNumberReusesTheLastConfirmedOne)
{
    std::string pattern = ::testing::TempDir() + "velmora-cancel-XXXXXX";
    char* folder = mkdtemp(pattern.data());
    ASSERT_NE(folder, nullptr);
    env.saveFolder = folder;
    tracertDialog d(env);
    ASSERT_TRUE(env.askCustomerNumber); // the program's own: ShowModal
    d.Show();
    d.GetTargetBox()->SetValue("www.example");
    Click(d.GetStartButton());
    ASSERT_TRUE(PumpUntil([&] { return d.GetSaveButton()->IsEnabled(); }));

    wxTextEntryDialog* number = d.GetCustomerNumberDialog();
    // Once the dialog runs modally: type the text and press the button.
    bool answered = false;
    std::function<void(const wxString&, int)> answer = [&](const wxString& typed, int button) {
        if (!number->IsModal()) {
            d.CallAfter([&, typed, button] { answer(typed, button); });
            return;
        }
        wxTextCtrl* text = nullptr;
        for (wxTextCtrl* t : velmora_test::ChildrenOf<wxTextCtrl>(number)) text = t;
        wxWindow* pressed = number->FindWindow(button);
        if (text == nullptr || pressed == nullptr) {
            number->EndModal(wxID_CANCEL);
            return;
        }
        text->SetValue(typed);
        wxCommandEvent e(wxEVT_BUTTON, button);
        e.SetEventObject(pressed);
        pressed->GetEventHandler()->ProcessEvent(e);
        answered = true;
    };
    // Should the dialog never be answered, it is ended, and the test fails.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (number->IsModal()) number->EndModal(wxID_CANCEL);
    });
    const std::string dir(folder);
    struct Step {
        const char* typed;
        int button;
        const char* message;
        const char* file; // that now holds `reports` reports
        int reports;
    };
    const Step steps[] = {
        {"QX-9", wxID_CANCEL, "未輸入QX/專線號碼，儲存失敗", "CorvaneTraceLog_QX9.txt", 0},
        {"QX-1", wxID_OK, "儲存成功", "CorvaneTraceLog_QX1.txt", 1},
        {"QX-2", wxID_CANCEL, "儲存成功", "CorvaneTraceLog_QX1.txt", 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        boxes.clear();
        answered = false;
        guard.StartOnce(10000);
        const wxString typed = step.typed;
        const int button = step.button;
        d.CallAfter([&, typed, button] { answer(typed, button); });
        Click(d.GetSaveButton());
        guard.Stop();
        EXPECT_TRUE(answered);
        EXPECT_FALSE(number->IsModal());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(N(boxes[0].message), step.message);
        std::ifstream in(dir + "/" + step.file, std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        int reports = 0;
        for (size_t at = text.find("[QX/"); at != std::string::npos; at = text.find("[QX/", at + 1)) ++reports;
        EXPECT_EQ(reports, step.reports);
        if (step.reports > 0) EXPECT_NE(text.find("QX-1\r\n"), std::string::npos); // the confirmed one, as typed
    }
    EXPECT_FALSE(std::ifstream(dir + "/CorvaneTraceLog_QX2.txt").good());
    EXPECT_TRUE(d.Flow()->Stop());
    d.Hide();
    std::remove((dir + "/CorvaneTraceLog_QX1.txt").c_str());
    rmdir(folder);
}

// A report POST that hangs leaves the window handling events and closable;
// the POST's late end reaches nothing.
TEST_F(TracertDialogTest, AHungReportPostLeavesTheWindowResponsive)
{
    std::atomic<bool> inPost{false}, release{false};
    env.trace.joinBound = 50ms;
    env.trace.postReport = [&](const wxString&, const std::string&, const std::string&, const std::atomic<bool>&) {
        inPost = true;
        while (!release.load()) std::this_thread::sleep_for(1ms);
        return wxString("Result_Seq=1");
    };
    auto d = std::make_unique<tracertDialog>(env);
    d->Show();
    d->GetTargetBox()->SetValue("www.example");
    Click(d->GetStartButton());
    ASSERT_TRUE(PumpUntil([&] { return inPost.load(); }));
    // Events still go through while the POST waits.
    bool called = false;
    d->CallAfter([&] { called = true; });
    ASSERT_TRUE(PumpUntil([&] { return called; }));
    EXPECT_EQ(d->GetNotebook()->GetSelection(), 7);
    const auto flow = d->Flow();
    d->Close();
    d.reset();
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return flow->Running() == 0; }));
}

// Closing while a step holds the run. A step that watches the cancel ends
// with the close, and no round follows. One that ignores it holds the close
// only for the window's one short wait (the close and the destructor after
// it do not wait twice, and the window is gone long before the old 5 s
// waits); when it outlasts that wait, what it tells the window goes nowhere.
TEST_F(TracertDialogTest, ClosingWhileAStepHoldsTheRun)
{
    struct Hold {
        std::atomic<bool> reached{false}, release{false};
        std::atomic<int> probes{0};
    };
    using Install = std::function<void(ZUMO::Trace::TracertEnv&, Hold&)>;
    const Install traceUntilCancel = [](ZUMO::Trace::TracertEnv& t, Hold& h) {
        t.traceProbes = [&h](Family, const std::string&, const ZUMO::Trace::TraceSettings&, ZUMO::Trace::HopTable&,
                             const std::atomic<bool>& cancel) {
            h.reached = true;
            while (!cancel.load()) std::this_thread::sleep_for(1ms);
        };
    };
    const Install unansweredRounds = [](ZUMO::Trace::TracertEnv& t, Hold& h) {
        t.mtrProbe = [&h](Family, const std::string&, const ZUMO::Trace::TraceSettings&,
                          ZUMO::Trace::MTRProbeResult&) {
            if (++h.probes >= 2) h.reached = true;
            return false;
        };
    };
    // A lookup that does not look at the cancel; released once the window is
    // gone, it tells the window what it found.
    const Install lookupIgnoringCancel = [](ZUMO::Trace::TracertEnv& t, Hold& h) {
        t.nslookup = [&h](Family, ZUMO::Trace::ITraceSink& sink, const std::vector<wxString>&, const wxString&, int,
                          const std::atomic<bool>&) {
            h.reached = true;
            while (!h.release.load()) std::this_thread::sleep_for(1ms);
            sink.AppendMemo(Page::DNSTest, "late\n");
            sink.UpdateGauge(50);
            sink.MessageBox("late", "late");
            return wxString();
        };
    };
    struct Case {
        const char* name;
        Install install;
        const char* target;       // typed before the start; nullptr: none
        bool show;
        bool close;               // Close() before the window is destroyed
        bool stoppedAtClose;      // the run has ended when Close returns
        std::chrono::milliseconds joinBound; // 0: the window's own
    };
    const Case cases[] = {
        {"mid trace", traceUntilCancel, nullptr, true, true, true, 0ms},
        {"mid rounds", unansweredRounds, "www.example", true, true, true, 0ms},
        {"a lookup ignoring the cancel", lookupIgnoringCancel, "www.example", true, true, false, 0ms},
        {"a lookup outliving the window", lookupIgnoringCancel, "www.example", false, false, false, 50ms},
    };
    gpCom->gTracertInfo.iMTR_Run_Time = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        tracertDialogEnv caseEnv = env;
        if (c.joinBound > 0ms) caseEnv.trace.joinBound = c.joinBound;
        Hold hold;
        c.install(caseEnv.trace, hold);
        auto d = std::make_unique<tracertDialog>(caseEnv);
        if (c.show) d->Show();
        if (c.target) d->GetTargetBox()->SetValue(c.target);
        Click(d->GetStartButton());
        ASSERT_TRUE(PumpUntil([&] { return hold.reached.load(); }));
        const auto flow = d->Flow();
        const auto start = std::chrono::steady_clock::now();
        if (c.close) {
            EXPECT_TRUE(d->Close());
        }
        const auto closed = std::chrono::steady_clock::now();
        if (c.stoppedAtClose) {
            EXPECT_EQ(flow->Running(), 0);
        }
        const int sent = hold.probes.load();
        d.reset();
        const auto gone = std::chrono::steady_clock::now();
        hold.release = true;
        if (c.stoppedAtClose) {
            PumpUntil([] { return false; }, 300ms);
            EXPECT_EQ(flow->Running(), 0);
            EXPECT_EQ(hold.probes.load(), sent) << "a round after the close";
            continue;
        }
        if (c.close) {
            EXPECT_LT(gone - start, 2s);
            EXPECT_GE(closed - start, caseEnv.trace.joinBound - 50ms); // the close did wait for it
            EXPECT_LT(gone - closed, caseEnv.trace.joinBound);         // the destructor did not again
        }
        ASSERT_TRUE(PumpUntil([&] { return flow->Running() == 0; }));
        EXPECT_TRUE(boxes.empty());
    }
}

} // namespace
