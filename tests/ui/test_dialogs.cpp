// The two small dialogs of the main window: the QR code of the result line
// (geometry, the painted modules against the encoder's matrix) and the
// report-code dialog (its controls, the check's states, what confirm and
// cancel leave in the shared state), and the hidden keys that open them.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>
#include <wx/app.h>
#include <wx/base64.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/timer.h>

#include "common/requestcode.h"
#include "gCommon.h"
#include "platform/codepage.h"
#include "support/guipump.h"
#include "support/screenshot.h"
#include "support/windowtest.h"
#include "ui/qrcodeDialog.h"
#include "ui/reportDialog.h"
#include "ui/velmora_3Dialog.h"
#include "velmora_settings.h"

using namespace std::chrono_literals;

namespace {

using velmora_test::Click;
using velmora_test::PumpUntil;
using velmora_test::Screenshot;
using velmora_test::ShownBox;

bool IsBlack(const wxImage& image, int x, int y)
{
    return image.GetRed(x, y) < 40 && image.GetGreen(x, y) < 40 && image.GetBlue(x, y) < 40;
}

qrcodegen::QrCode Reference(const wxString& text)
{
    return qrcodegen::QrCode::encodeText(text.utf8_str().data(), qrcodegen::QrCode::Ecc::LOW);
}

// What the dialog's pane draws on a white 240x240 bitmap.
wxImage DrawnOnWhite(const qrcodeDialog& d)
{
    wxBitmap bitmap(240, 240, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    d.GetDrawPane()->DrawQrCode(dc);
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

// Empty when the picture shows the code's modules: a dark module's centre
// black, a light one's not.
std::string ModulesDiffer(const wxImage& image, const qrcodegen::QrCode& code, wxPoint origin = wxPoint(0, 0))
{
    const int size = code.getSize();
    const double cell = 200.0 / (size + 1);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int px = origin.x + static_cast<int>((x + 1.5) * cell);
            const int py = origin.y + static_cast<int>((y + 1.5) * cell);
            if (IsBlack(image, px, py) != code.getModule(x, y))
                return "module (" + std::to_string(x) + ", " + std::to_string(y) + ") at pixel (" +
                       std::to_string(px) + ", " + std::to_string(py) + ")";
        }
    return {};
}

// What a QR reader (zbarimg) reads from the picture, framed in white (the
// quiet zone a reader wants; the pane paints only one cell of it) and scaled
// up twice. "" when it reads nothing.
std::string DecodedByReader(const wxImage& picture)
{
    const int margin = 40;
    wxImage framed(picture.GetWidth() + 2 * margin, picture.GetHeight() + 2 * margin);
    framed.SetRGB(wxRect(wxPoint(0, 0), framed.GetSize()), 255, 255, 255);
    framed.Paste(picture, margin, margin);
    framed.Rescale(framed.GetWidth() * 2, framed.GetHeight() * 2, wxIMAGE_QUALITY_NEAREST);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("velmora-qr-" + std::to_string(::getpid()) + ".png")).string();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    {
        wxLogNull quiet;
        if (!framed.SaveFile(path, wxBITMAP_TYPE_PNG)) return "(picture not saved)";
    }
    std::string out;
    if (FILE* p = ::popen(("zbarimg --quiet --raw '" + path + "' 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    std::filesystem::remove(path);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// ---- QR code ----

TEST(QrCodeGeometry, CellsAndSquares)
{
    struct Case {
        int modules, x, y;
        wxRect square;
    };
    const Case cases[] = {
        {21, 0, 0, wxRect(9, 9, 10, 10)},      // cell 200/22: squares of 10 from pixel 9
        {21, 1, 0, wxRect(18, 9, 10, 10)},     // overlapping the first by one pixel
        {21, 20, 20, wxRect(190, 190, 10, 10)}, // ending at 200
        {25, 0, 0, wxRect(7, 7, 8, 8)},
        {25, 24, 3, wxRect(192, 30, 8, 8)},
        {177, 0, 0, wxRect(1, 1, 1, 1)},
        {177, 176, 176, wxRect(198, 198, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modules << " modules, (" << c.x << ", " << c.y << ")");
        EXPECT_EQ(ZUMO::QrGeometry::ModuleRect(c.x, c.y, ZUMO::QrGeometry::CellSize(c.modules)), c.square);
    }
}

TEST(QrCodeDialog, Construction)
{
    qrcodeDialog d(L"0a1b2c", wxPoint(360, 140));
    EXPECT_EQ(d.GetTitle(), "QRcode");
    EXPECT_EQ(d.GetName(), "dialog");
    EXPECT_EQ(d.GetSize(), wxSize(420, 440));
    EXPECT_EQ(d.GetPosition(), wxPoint(360, 140));
    EXPECT_EQ(d.GetParent(), nullptr);
    EXPECT_EQ(d.GetWindowStyleFlag() & wxDEFAULT_DIALOG_STYLE, long(wxDEFAULT_DIALOG_STYLE));
    EXPECT_EQ(d.GetText(), L"0a1b2c");
    BasicDrawPane* pane = d.GetDrawPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->GetParent(), &d);
    EXPECT_EQ(pane->GetName(), "panel");
    EXPECT_TRUE(pane->IsShown());
    // The client area less 100 pixels on every side.
    EXPECT_EQ(pane->GetRect(), wxRect(wxPoint(0, 0), d.GetClientSize()).Deflate(100));
}

// The pane's drawing on a white bitmap: the encoder's matrix, square by square.
TEST(QrCodeDialog, DrawsTheEncodersModules)
{
    const wxString longHex = XorEncodeUcs2Text(ZUMO::Settings::kQrKey, L"A1;2026/12/15 21:00:00;123456.79;5.50");
    for (const wxString& text : {wxString(), wxString(L"hello"), longHex, wxString(L"測速 ✓")}) {
        SCOPED_TRACE(text.utf8_string());
        const qrcodegen::QrCode code = Reference(text);
        qrcodeDialog d(text, wxPoint(0, 0));
        const wxImage image = DrawnOnWhite(d);
        EXPECT_EQ(ModulesDiffer(image, code), "");
        // Nothing before the first cell, nothing past the last square.
        const double cell = 200.0 / (code.getSize() + 1);
        const int first = static_cast<int>(cell);
        const int end = static_cast<int>(code.getSize() * cell) + static_cast<int>(1.1 * cell);
        int stray = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 240; ++x)
                if ((x < first || y < first || x >= end || y >= end) && IsBlack(image, x, y)) ++stray;
        EXPECT_EQ(stray, 0);
        EXPECT_LE(end, 202);
        if (text.empty()) {
            // The empty text still gives a 21-module code; its finder's top row
            // runs from pixel 9 to the end of the seventh square, 72.
            EXPECT_EQ(code.getSize(), 21);
            EXPECT_FALSE(IsBlack(image, 8, 12));
            EXPECT_TRUE(IsBlack(image, 9, 12));
            EXPECT_TRUE(IsBlack(image, 72, 12));
            EXPECT_FALSE(IsBlack(image, 73, 12));
        }
    }
}

TEST(QrCodeDialog, TextTooLongLeavesThePaneEmpty)
{
    const wxString text(L'a', 3000);
    EXPECT_FALSE(ZUMO::QrGeometry::Encode(text).has_value());
    qrcodeDialog d(text, wxPoint(0, 0));
    const wxImage image = DrawnOnWhite(d);
    int black = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x) black += IsBlack(image, x, y);
    EXPECT_EQ(black, 0);
}

// What the shown dialog puts on the screen: the pane's own paint handler.
TEST(QrCodeDialog, PaintsTheCodeOnTheScreen)
{
    const wxString text = XorEncodeUcs2Text(ZUMO::Settings::kQrKey, L"B2;2026/12/15 22:00:00;98.76;54.32");
    const qrcodegen::QrCode code = Reference(text);
    qrcodeDialog d(text, wxPoint(60, 60));
    d.Show();
    d.Raise();
    std::string differ = "not shown";
    PumpUntil([&] {
        d.GetDrawPane()->Refresh();
        d.GetDrawPane()->Update();
        differ = ModulesDiffer(Screenshot(d.GetDrawPane()), code);
        return differ.empty();
    });
    EXPECT_EQ(differ, "");
    // A reader gets the text back from what is on the screen.
    EXPECT_EQ(DecodedByReader(Screenshot(d.GetDrawPane())), text.utf8_string());
    d.Hide();
}

// ---- report code ----

class ReportDialogTest : public ::testing::Test {
protected:
    std::vector<ShownBox> boxes;
    // The dialog's surroundings: its message boxes recorded.
    reportDialogEnv env{velmora_test::RecordBoxes(boxes)};

    void SetUp() override
    {
        ASSERT_NE(gpCom, nullptr);
        boxes.clear();
        gpCom->gszReportCode = wxString();
    }
    void TearDown() override { gpCom->gszReportCode = wxString(); }

    // The messages shown since the last call.
    std::vector<wxString> Messages()
    {
        std::vector<wxString> out;
        for (const ShownBox& b : boxes) {
            EXPECT_EQ(b.caption, "Message");
            EXPECT_EQ(b.style, long(wxOK | wxCENTRE));
            out.push_back(b.message);
        }
        boxes.clear();
        return out;
    }
};

// A valid five-piece code and a valid six-piece one.
wxString Code(const std::vector<wxString>& pieces)
{
    wxString joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? L":" : L"") + pieces[i];
    const std::string bytes = ZUMO::CodePage::ToAnsi(joined);
    return wxBase64Encode(bytes.data(), bytes.size());
}
wxString FivePieceCode()
{
    const wxString f3 = L"20261215";
    return Code({L"T1", L"u", L"x", f3, Md5Hex(Md5Hex(f3).Mid(1, 4) + L"T1ux" + f3).Mid(3, 5)});
}
wxString SixPieceCode()
{
    const wxString f3 = L"20261216";
    return Code({L"T2", L"v", L"", f3, L"any", Md5Hex(Md5Hex(f3).Left(4) + L"T2v" + f3).Left(4)});
}

// Runs open(), which shows a dialog modally, and calls during(dialog) inside
// the modal loop once the dialog of type T is modal. A bound ends every modal
// dialog so that a fault fails the test instead of hanging it.
template <typename T> void WhileModal(const std::function<void()>& open, const std::function<void(T&)>& during)
{
    bool done = false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done) return;
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<T*>(w);
            if (d && d->IsModal()) {
                done = true;
                during(*d);
                return;
            }
        }
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "no modal dialog, or it did not close";
            done = true;
            for (wxWindow* w : wxTopLevelWindows)
                if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal()) d->EndModal(0);
        }
    });
    timer.Start(20);
    open();
    timer.Stop();
}

TEST_F(ReportDialogTest, Construction)
{
    gpCom->gszReportCode = L"OLD";
    reportDialog d(env);
    EXPECT_EQ(d.GetTitle(), L"填寫報峻碼");
    EXPECT_EQ(d.GetName(), "dialog");
    EXPECT_EQ(d.GetSize(), wxSize(800, 230));
    EXPECT_EQ(d.GetParent(), nullptr);
    struct Control {
        wxWindow* window;
        wxString label;
        wxPoint at;
    };
    const Control controls[] = {
        {d.GetPrompt(), L"請輸入TURAX測通報峻碼", wxPoint(20, 50)},
        {d.GetField(), L"", wxPoint(20, 80)},
        {d.GetCancelButton(), L"取消", wxPoint(680, 120)},
        {d.GetOKButton(), L"確認", wxPoint(480, 120)},
        {d.GetCheckButton(), L"檢查正確性", wxPoint(580, 120)},
    };
    // Children in creation order, which is also the tab order.
    ASSERT_EQ(d.GetChildren().size(), std::size(controls));
    auto child = d.GetChildren().begin();
    for (const Control& c : controls) {
        SCOPED_TRACE(c.label.utf8_string());
        EXPECT_EQ(*child++, c.window);
        if (c.window != d.GetField()) {
            EXPECT_EQ(c.window->GetLabel(), c.label);
        }
        EXPECT_EQ(c.window->GetPosition(), c.at);
    }
    EXPECT_EQ(d.GetField()->GetSize(), wxSize(750, 25));
    EXPECT_TRUE(d.GetField()->IsSingleLine());
    // Not filled from the stored code.
    EXPECT_EQ(d.GetField()->GetValue(), L"");
    EXPECT_FALSE(d.GetOKButton()->IsEnabled());
    EXPECT_TRUE(d.GetCheckButton()->IsEnabled());
    EXPECT_TRUE(d.GetCancelButton()->IsEnabled());
    EXPECT_FALSE(d.IsPassed());
    EXPECT_EQ(d.GetCode(), L"");

    // Confirming without a passed check does nothing.
    wxCommandEvent e;
    d.OnOK(e);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(gpCom->gszReportCode, L"OLD");
}

TEST_F(ReportDialogTest, CheckStatesAndConfirm)
{
    const wxString five = FivePieceCode(), six = SixPieceCode();
    const wxString empty = L"請輸入報峻碼", wrong = L"報峻碼錯誤，請重新輸入", right = L"檢查正確";
    struct Step {
        const char* name;
        wxString field;
        wxString message;
        bool enabled;
        wxString code; // m_szCode afterwards
    };
    const Step steps[] = {
        {"empty field", L"", empty, false, L""},
        {"blanks only", L"   ", wrong, false, L""},
        {"passing code with blanks", L" \t" + five + L"  ", right, true, five},
        {"passed, then empty", L"", empty, false, five},
        {"passing again", five, right, true, five},
        {"passed, then failing", L"QUJD", wrong, false, L"QUJD"},
        {"failing, length", six + L"=", wrong, false, six + L"="},
        {"six pieces", L"\r\n" + six + L"\n", right, true, six},
    };
    reportDialog d(env);
    int rc = -1;
    WhileModal<reportDialog>([&] { rc = d.ShowModal(); },
                             [&](reportDialog& shown) {
                                 ASSERT_EQ(&shown, &d);
                                 for (const Step& s : steps) {
                                     SCOPED_TRACE(s.name);
                                     d.GetField()->ChangeValue(s.field);
                                     Click(d.GetCheckButton());
                                     EXPECT_EQ(Messages(), std::vector<wxString>{s.message});
                                     EXPECT_EQ(d.GetOKButton()->IsEnabled(), s.enabled);
                                     EXPECT_EQ(d.IsPassed(), s.enabled);
                                     EXPECT_EQ(d.GetCode(), s.code);
                                     EXPECT_EQ(gpCom->gszReportCode, L"");
                                 }
                                 // Editing after the check does not change what is stored.
                                 d.GetField()->ChangeValue(L"edited");
                                 ASSERT_TRUE(d.GetOKButton()->IsEnabled());
                                 Click(d.GetOKButton());
                             });
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(d.IsModal());
    EXPECT_EQ(Messages(), std::vector<wxString>{L"完成設定"});
    EXPECT_EQ(gpCom->gszReportCode, six);
}

TEST_F(ReportDialogTest, ConfirmAfterAFailedCheckStoresNothing)
{
    reportDialog d(env);
    d.GetField()->ChangeValue(FivePieceCode());
    Click(d.GetCheckButton());
    d.GetField()->ChangeValue(L"QUJD");
    Click(d.GetCheckButton());
    Messages();
    // The button is disabled; the handler itself refuses too.
    wxCommandEvent e;
    d.OnOK(e);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(gpCom->gszReportCode, L"");
}

TEST_F(ReportDialogTest, CancelAndCloseBoxLeaveTheStoredCode)
{
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "cancel");
        gpCom->gszReportCode = L"OLD";
        reportDialog d(env);
        int rc = -1;
        WhileModal<reportDialog>([&] { rc = d.ShowModal(); },
                                 [&](reportDialog&) {
                                     d.GetField()->ChangeValue(FivePieceCode());
                                     Click(d.GetCheckButton());
                                     EXPECT_EQ(Messages(), std::vector<wxString>{L"檢查正確"});
                                     if (closeBox)
                                         d.Close();
                                     else
                                         Click(d.GetCancelButton());
                                 });
        EXPECT_FALSE(d.IsModal());
        if (!closeBox) {
            EXPECT_EQ(rc, 1);
        }
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(gpCom->gszReportCode, L"OLD");
    }
}

// ---- the main window's hidden keys open them ----

// The program's own dialogs, opened by the window's hidden keys.
class HiddenKeys : public velmora_test::WindowTest {
protected:
    std::unique_ptr<velmora_3Dialog> w;

    void SetUp() override
    {
        WindowTest::SetUp();
        w = std::make_unique<velmora_3Dialog>(nullptr, wxID_ANY, env);
        w->Move(40, 40);
        w->Show();
        ASSERT_TRUE(PumpUntil([&] { return w->GetButtonPicture(velmora_3Dialog::BTN_R_OVER) != nullptr; }));
    }
    void TearDown() override
    {
        if (w) {
            w->Hide();
            w.reset();
        }
    }

    void PressBackR() { velmora_test::PressBackThenR(*w); }
};

TEST_F(HiddenKeys, TermsScreenOpensTheReportDialog)
{
    w->vStateAnnounce();
    ASSERT_TRUE(PumpUntil([&] { return w->GetScreenState() == 4; }));
    bool opened = false;
    WhileModal<reportDialog>([&] { PressBackR(); },
                             [&](reportDialog& d) {
                                 opened = true;
                                 EXPECT_EQ(d.GetField()->GetValue(), L"");
                                 // Its message boxes are the window's environment's.
                                 Click(d.GetCheckButton());
                                 EXPECT_EQ(boxes.size(), 1u);
                                 if (!boxes.empty()) {
                                     EXPECT_EQ(boxes[0].message, L"請輸入報峻碼");
                                 }
                                 Click(d.GetCancelButton());
                             });
    EXPECT_TRUE(opened);
}

TEST_F(HiddenKeys, ResultScreenOpensTheQrCodeDialog)
{
    gpCom->gReportInfo[0] = ZUMO::ReportInfo();
    gpCom->gReportInfo[0].szFlags = "A1";
    gpCom->gReportInfo[0].szItime = "2026/12/15 21:00:00";
    gpCom->bReportOK[0] = true;
    gpCom->gdDLSpeed = 12.5;
    gpCom->gdULSpeed = 3.25;
    w->showresult();
    ASSERT_TRUE(PumpUntil([&] { return w->GetScreenState() == 6; }));
    const wxString expected = XorEncodeUcs2Text(ZUMO::Settings::kQrKey, L"A1;2026/12/15 21:00:00;12.50;3.25");
    bool opened = false;
    WhileModal<qrcodeDialog>([&] { PressBackR(); },
                             [&](qrcodeDialog& d) {
                                 opened = true;
                                 EXPECT_EQ(d.GetText(), expected);
                                 EXPECT_EQ(d.GetPosition(), w->GetPosition() + wxPoint(320, 100));
                                 d.Close();
                             });
    EXPECT_TRUE(opened);
    gpCom->gReportInfo[0] = ZUMO::ReportInfo();
    gpCom->bReportOK[0] = false;
}

} // namespace
