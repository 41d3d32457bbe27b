// The main window's screens: entering each state, the painter, the progress
// pictures of the test screen and the result screen.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <wx/animate.h>
#include <wx/dcbuffer.h>
#include <wx/textctrl.h>

#include "common/events.h"
#include "gCommon.h"
#include "ui/pictures.h"
#include "ui/velmora_3Dialog.h"
#include "ui/windowkit.h"

namespace {

// The window's full size, used for each background picture.
const wxSize kFullSize(520, 420);
// Picture sizes of one speed: each digit or dash, the decimal point below, and the unit word.
const wxSize kDigitSize(34, 55);
const wxSize kPointSize(17, 14);
const wxSize kUnitSize(75, 32);
// One digit of the count on the result hint.
const wxSize kHintDigitSize(8, 11);

// Slots of one speed: thousands, hundreds, tens, units, point, two decimals, unit.
enum { D_THOUSANDS, D_HUNDREDS, D_TENS, D_UNITS, D_POINT, D_DEC1, D_DEC2, D_UNIT };

// Builds a resource name from a printf-style pattern and one integer, as Name("DIGIT_%d", 7) gives
// "DIGIT_7".
wxString Name(const char* format, int n)
{
    return wxString::Format(format, n);
}

// A quotient or product of the speed, rounded to single precision first and
// then truncated, so 999.99 * 100 gives 99999 and not 99998.
int Digit(double value)
{
    // The % 10 keeps only the last whole digit: Digit(12.345) is 12 % 10, so 2.
    return static_cast<int>(static_cast<float>(value)) % 10;
}

} // namespace

void velmora_3Dialog::NotifyState()
{
    // The observer gets the previous state first and the current one second, both read at the
    // moment of the call.
    m_env.stateObserver(m_iPrevScreenState.load(), m_iScreenState.load());
}

// ---- the test screen ----

void velmora_3Dialog::vEnterTestScreen()
{
    // On the main thread the screen changes at once; a worker thread must not touch the window, so
    // there the change is queued to the main thread.
    if (wxThread::IsMain()) {
        EnterTestScreenNow();
        return;
    }
    // Queued like the posters' events, so a change asked for later (the
    // status screen of this family) can never be overtaken by this one.
    CallAfterIfLive([this] { EnterTestScreenNow(); });
}

void velmora_3Dialog::EnterTestScreenNow()
{
    // The state is read before EnterState changes it, so DisableAllImg runs only on a move into
    // state 5, not when the test screen is entered again while already shown.
    const int old = m_iScreenState.load();
    EnterState(5);
    if (old != 5) DisableAllImg();
    ScreenReady();
}

// ---- entering the states ----

// The two version screens differ only in their state and banner.
void velmora_3Dialog::EnterVersionScreen(int state, const char* banner)
{
    EnterScreen(state);
    // The banner is the one picture that tells state 1 from state 2; the download picture and the
    // maker logo are the same in both.
    m_pVersionBanner = LoadPngBitmap(banner, wxSize(520, 49));
    m_pDownloadPicture = LoadPngBitmap("DOWNLOAD", wxSize(169, 82));
    m_pMakerLogo = LoadPngBitmap("OVT", wxSize(135, 41));
    ScreenReady();
}

// A state's screen is set up: the observer hears of it, then it is painted.
void velmora_3Dialog::ScreenReady()
{
    // The observer hears of the state before the repaint, and Update paints at once instead of
    // waiting for the next idle pass.
    NotifyState();
    Refresh();
    Update();
}

// The text box of the terms and the bulletin, shown with its text and the focus.
void velmora_3Dialog::ShowMemoText(const wxString& text)
{
    memoAnnouncement->SetValue(text);
    memoAnnouncement->Show();
    // Raise puts the text box above its sibling controls, and the focus sends the keyboard to it.
    memoAnnouncement->Raise();
    memoAnnouncement->SetFocus();
    memoAnnouncement->Refresh();
    memoAnnouncement->Update();
}

// State 1 gets the "UNUSE" banner and two buttons; state 2 gets "ALARMVER", where OnPaint adds a
// third button.
void velmora_3Dialog::OnStateVerFail(wxCommandEvent&) { EnterVersionScreen(1, "UNUSE"); }
void velmora_3Dialog::OnStateVerAlarm(wxCommandEvent&) { EnterVersionScreen(2, "ALARMVER"); }

void velmora_3Dialog::OnStateAnnounce(wxCommandEvent&)
{
    EnterScreen(4);
    memoAnnouncement->Clear();
    m_pBackground = LoadJpgBitmap("BACKGROUND", kFullSize);
    m_pAppLogo = LoadPngBitmap("APPLOGO", wxSize(180, 50));
    m_pMakerLogo = LoadPngBitmap("OVT", wxSize(135, 41));
    m_pHeading = LoadPngBitmap("ANNOUNCEMENT", wxSize(306, 32));
    m_pVersionLink = LoadPngBitmap("OPENCR", wxSize(114, 25));
    // The text shown is the one held in gpCom at the moment the screen is entered.
    ShowMemoText(gpCom->gszAgreementShown);
    ScreenReady();
}

void velmora_3Dialog::OnStateBulletin(wxCommandEvent&)
{
    EnterScreen(8);
    m_pHeading = LoadPngBitmap("TEXT_BULLETIN", wxSize(207, 32));
    m_pAppLogo = LoadPngBitmap("APPLOGO", wxSize(180, 50));
    ShowMemoText(gpCom->gszAnnouncement);
    ScreenReady();
}

void velmora_3Dialog::OnUpdateStatus(wxCommandEvent&)
{
    // State 12's rotation animation is loaded by OnPaint on its first paint, not here.
    EnterScreen(12);
    m_pAnalysis = LoadPngBitmap("ANALYSIS", wxSize(241, 40));
    ScreenReady();
}

void velmora_3Dialog::OnStateLicense(wxCommandEvent&)
{
    EnterScreen(10);
    m_pBackground = LoadPngBitmap("BACKGROUND_CR", kFullSize);
    m_pLabelVersion->SetFont(WindowFont(10));
    // The text first: a label fits itself to a new text.
    m_pLabelVersion->SetLabelText("Ver " + gpCom->gszVersion + "\nRelease Date:" + gpCom->gszReleaseDate + "\n");
    // Placed at 188,240 with a 300 by 120 box, after the text has set its own size.
    m_pLabelVersion->SetSize(188, 240, 300, 120);
    m_pLabelVersion->Show();
    ScreenReady();
}

// ---- progress of the test screen ----

void velmora_3Dialog::OnUpdateProgress(MyUpdateProgressEvent& event)
{
    // iStep picks the phase: 0 uplink, 1 downlink, any other value configuration.
    const int p = event.iPercent;
    const int s = event.iStep;
    // At 0 percent a phase begins, so its notice picture and step caption are loaded once per
    // phase, not on every update.
    if (p == 0) {
        const char* notice = s == 0 ? "NOTICE_P3" : s == 1 ? "NOTICE_P2" : "NOTICE_P1";
        const char* text = s == 0 ? "TEXT_UPLINK" : s == 1 ? "TEXT_DOWNLINK" : "TEXT_CONFIG";
        m_pNotice = LoadPngBitmap(notice, wxSize(520, 282));
        m_pStepText = LoadPngBitmap(text, wxSize(193, 25));
    }
    // Rounds to the nearest ten: 94 gives 99/10*10 = 90, while 95 gives 100. The bar and figure
    // pictures come only in tens, and any percent from 95 up takes the end branch.
    const int q = ((p + 5) / 10) * 10;
    if (q <= 99) {
        m_pPercentBar = LoadPngBitmap(Name("PERCENT_BAR_%d", q), wxSize(482, 33));
        m_pPercentFigure = LoadPngBitmap(Name("PERCENT_%d", q), wxSize(59, 33));
    } else {
        // The end branch swaps in the phase's finished caption; the configuration phase keeps the
        // same caption it had.
        const char* text = s == 0 ? "TEXT_UPLINK_END" : s == 1 ? "TEXT_DOWNLINK_END" : "TEXT_CONFIG";
        m_pStepText = LoadPngBitmap(text, wxSize(193, 25));
        m_pPercentBar = LoadPngBitmap("PERCENT_BAR_100", wxSize(482, 33));
        m_pPercentFigure = LoadPngBitmap("PERCENT_100", wxSize(59, 33));
    }
    Refresh();
    Update();
}

// ---- the result screen ----

void velmora_3Dialog::OnShowResult(wxCommandEvent&)
{
    vSavelog("OnShowResult");
    EnterScreen(6);
    vSavelog("Load backImg");
    const ZUMO::ReportInfo& r = gpCom->gReportInfo[0];
    // A report with flags gets the FIN1 background, one without gets FIN2.
    m_pBackground = LoadPngBitmap(r.szFlags.empty() ? "BACKGROUND_FIN2" : "BACKGROUND_FIN1", kFullSize);
    m_pDownlinkCaption = LoadPngBitmap("DOWNLINK", wxSize(256, 26));
    m_pUplinkCaption = LoadPngBitmap("UPLINK", wxSize(200, 26));
    // The speeds are loaded before the report check below, so they show even when the report
    // failed.
    vShowSpeedData();
    // Called here, before the report check, so the observer hears of state 6 on both paths; the
    // paint itself waits until the labels are set.
    NotifyState();

    if (!gpCom->bReportOK[0]) {
        vSavelog("bReportOK is false");
        Refresh();
        Update();
        return;
    }
    vSavelog("bReportOK is true");

    // Texts from the service: an '&' in them is shown, not taken as a mnemonic.
    auto showLabel = [](wxStaticTextTransparent* label, const wxString& text) {
        label->SetLabelText(text);
        label->Raise();
        label->Show();
    };
    // Shows the flags text as it is, empty when there are none.
    showLabel(labelResultSerial, r.szFlags);
    vSavelog("[OnShowResult] after labelResultSerial show");

    wxString time;
    // A time is shown only with flags: the report's own time when it has one, else the local clock
    // as YYYY/MM/DD hh:mm:ss; without flags the label gets an empty text.
    if (!r.szFlags.empty()) {
        if (!r.szItime.empty()) {
            time = r.szItime;
        } else {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            // localtime_r fills the caller's struct instead of a shared static one.
            localtime_r(&now, &local);
            time = wxString::Format("%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        }
    }
    showLabel(m_pLabelTime, time);

    const wxString isp = gpCom->gszIsp.Get();
    bool ftpLabel = !r.szFlags.empty();
    // The report's ISP reply wins; otherwise, with flags and a known ISP, the label gets a fixed
    // name when the flags are 29 characters long and the known ISP if not; with neither, the label
    // is not touched.
    if (!r.szReply_Isp.empty()) {
        showLabel(m_pLabelIsp, r.szReply_Isp);
    } else if (!isp.empty() && !r.szFlags.empty()) {
        showLabel(m_pLabelIsp, r.szFlags.length() == 29 ? wxString("Corvane") : isp);
    }
    if (ftpLabel) {
        // The FTP label depends on the flags alone and falls back to a fixed text when the report
        // names no FTP ISP.
        showLabel(m_pLabelFtpIsp, !r.szFtp_isp.empty() ? r.szFtp_isp : wxString("Corvane FTP"));
    }

    // Only an address the link rule would open is offered at all.
    m_bShowResultLink = !r.szResult_url.empty() && !r.szResult_url.StartsWith("NULL") && IsOpenableUrl(r.szResult_url);

    const int n = r.iCntenv;
    if (n > 0) {
        // Counts above 99 are shown as 99; for 42 the tens picture is 4 and the units 2, for 7
        // only the units picture shows. A count of 0 or less loads no hint.
        if (n > 99) {
            m_pHintTens = LoadPngBitmap("RESULT_HINT_9", kHintDigitSize);
            m_pHintUnits = LoadPngBitmap("RESULT_HINT_9", kHintDigitSize);
            m_bShowHintTens = m_bShowHintUnits = true;
        } else {
            m_bShowHintTens = n / 10 != 0;
            if (m_bShowHintTens) m_pHintTens = LoadPngBitmap(Name("RESULT_HINT_%d", n / 10), kHintDigitSize);
            m_pHintUnits = LoadPngBitmap(Name("RESULT_HINT_%d", n % 10), kHintDigitSize);
            m_bShowHintUnits = true;
        }
        m_pResultHint = LoadPngBitmap("RESULT_HINT", wxSize(250, 79));
        m_bShowResultHint = true;
    }
    Refresh();
    Update();
}

void velmora_3Dialog::OnShowSpeedData(wxCommandEvent&)
{
    // Each flag is read once, so the log lines and the digits agree.
    const bool dlOk = gpCom->gbDLOk.load();
    const bool ulOk = gpCom->gbULOk.load();
    vSavelog(dlOk ? "***Show DL Data" : "***HIDE DL Data");
    vSavelog(ulOk ? "***Show UL Data" : "***HIDE UL Data");
    const int hide = gpCom->gReportInfo[0].iResult_Hide;
    gpCom->giResultHide = hide;
    vSavelog(wxString::Format("ResultHide: %d", hide));
    // iResult_Hide 2 hides the download, 1 the upload and 3 both; other values hide neither. A
    // direction whose flag is false shows dashes too.
    LoadSpeedDigits(hide != 2 && hide != 3 && dlOk, false);
    LoadSpeedDigits(hide != 1 && hide != 3 && ulOk, true);
    Refresh();
    Update();
}

wxString velmora_3Dialog::DigitResourceName(int digit)
{
    return Name("DIGIT_%d", digit);
}

void velmora_3Dialog::LoadSpeedDigits(bool shown, bool upload)
{
    // References to the chosen direction's slots and flags let one body serve both speeds.
    auto& slots = upload ? m_pULDigits : m_pDLDigits;
    bool& thousands = upload ? m_bShowULThousands : m_bShowDLThousands;
    bool& hundreds = upload ? m_bShowULHundreds : m_bShowDLHundreds;
    bool& tens = upload ? m_bShowULTens : m_bShowDLTens;

    if (!shown) {
        // Hidden: dashes in the units and both decimals, with the point and a unit word.
        for (int i : {D_UNITS, D_DEC1, D_DEC2}) slots[i] = LoadPngBitmap("DASH", kDigitSize);
        slots[D_POINT] = LoadPngBitmap("POINT", kPointSize);
        // The hidden upload carries "KBPS", the hidden download "MBPS".
        slots[D_UNIT] = LoadPngBitmap(upload ? "KBPS" : "MBPS", kUnitSize);
        return;
    }

    std::atomic<double>& speed = upload ? gpCom->gdULSpeed : gpCom->gdDLSpeed;
    // Rounded to two decimals and written back: the QR line reads it.
    char text[64];
    // Formatting then parsing rounds to two decimals: 12345.678 becomes "12345.68", and 12345.68
    // is stored back.
    std::snprintf(text, sizeof text, "%.02f", speed.load());
    double v = std::strtod(text, nullptr);
    speed = v;

    // Below 1000 the value is shown as it is in KBPS, from 1000000 up divided by a million in
    // GBPS, and between the two divided by 1000 in MBPS.
    const char* unit = "MBPS";
    double x = v / 1000.0;
    if (v >= 1000000.0) {
        unit = "GBPS";
        x = v / 1000000.0;
    } else if (v < 1000.0) {
        unit = "KBPS";
        x = v;
    }
    // For v = 12345.68, x = 12.34568: units 2, tens 1, hundreds 0, thousands 0, first decimal 3,
    // second 4, shown as "12.34 MBPS".
    const int units = static_cast<int>(x) % 10;
    const int d10 = Digit(x / 10), d100 = Digit(x / 100), d1000 = Digit(x / 1000);
    const int dec1 = Digit(x * 10), dec2 = Digit(x * 100);

    // Leading zeros are dropped, but a shown higher digit forces every lower one on, so 1005 keeps
    // its zeros while 12.34 shows only tens and units.
    thousands = d1000 != 0;
    hundreds = thousands || d100 != 0;
    tens = hundreds || d10 != 0;
    if (thousands) slots[D_THOUSANDS] = LoadPngBitmap(DigitResourceName(d1000), kDigitSize);
    if (hundreds) slots[D_HUNDREDS] = LoadPngBitmap(DigitResourceName(d100), kDigitSize);
    if (tens) slots[D_TENS] = LoadPngBitmap(DigitResourceName(d10), kDigitSize);
    // The units, point, decimals and unit are loaded on each shown call.
    slots[D_UNITS] = LoadPngBitmap(DigitResourceName(units), kDigitSize);
    slots[D_POINT] = LoadPngBitmap("POINT", kPointSize);
    slots[D_DEC1] = LoadPngBitmap(DigitResourceName(dec1), kDigitSize);
    slots[D_DEC2] = LoadPngBitmap(DigitResourceName(dec2), kDigitSize);
    slots[D_UNIT] = LoadPngBitmap(unit, kUnitSize);
}

// ---- painting ----

void velmora_3Dialog::OnPaint(wxPaintEvent&)
{
    // The buffered DC draws off screen and copies the result when it is destroyed, so the window
    // does not flicker between the clear and the pictures.
    wxBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    auto draw = [&dc](const std::shared_ptr<wxBitmap>& slot, int x, int y) {
        // An empty slot is skipped; the true argument draws through the bitmap's mask.
        if (slot) dc.DrawBitmap(*slot, x, y, true);
    };
    // Hover marks: 0 right, 1 middle, 2 left, 3 result link.
    auto button = [&](ButtonPicture normal, bool over, int x, int y) {
        // A button's over picture is the ButtonPicture value right after its normal one.
        draw(m_pButtons[over ? normal + 1 : normal], x, y);
    };
    const int state = m_iScreenState.load();
    switch (state) {
    case 1:
    case 2:
        draw(m_pBackground, 0, 0);
        draw(m_pVersionBanner, 0, 56);
        draw(m_pDownloadPicture, 72, 146);
        draw(m_pMakerLogo, 10, 375);
        button(BTN_C, m_iHover[0], 420, 375);
        button(BTN_D, m_iHover[1], 310, 375);
        if (state == 2) button(BTN_N_SMALL, m_iHover[2], 190, 375);
        break;
    case 4:
        draw(m_pBackground, 0, 0);
        draw(m_pAppLogo, 0, 0);
        draw(m_pMakerLogo, 10, 375);
        draw(m_pHeading, 194, 18);
        draw(m_pVersionLink, 400, 350);
        button(BTN_C, m_iHover[0], 420, 375);
        button(BTN_Y, m_iHover[1], 310, 375);
        break;
    case 5:
        draw(m_pBackground, 0, 0);
        draw(m_pMakerLogo, 10, 375);
        draw(m_pNotice, 0, 0);
        draw(m_pStepText, 15, 320);
        draw(m_pPercentBar, 15, 340);
        draw(m_pPercentFigure, 440, 320);
        // The stop button also shows its over picture while the pointer is inside it, not only on
        // a hover mark.
        button(BTN_Q, m_iHover[0] || m_iInside[0], 420, 375);
        break;
    case 6: {
        draw(m_pBackground, 0, 0);
        draw(m_pDownlinkCaption, 0, 56);
        draw(m_pUplinkCaption, 0, 160);
        // Indexed by D_THOUSANDS to D_TENS, matching the loop below.
        const bool marks[2][3] = {{m_bShowDLThousands, m_bShowDLHundreds, m_bShowDLTens},
                                  {m_bShowULThousands, m_bShowULHundreds, m_bShowULTens}};
        for (int row = 0; row < 2; ++row) {
            const auto& slots = row ? m_pULDigits : m_pDLDigits;
            // The download row sits at y 88 and the upload row at 192; the point and unit sit
            // lower on each row.
            const int y = row ? 192 : 88;
            // Columns lie 35 apart, one digit width plus a pixel, ending at the fixed units column
            // 129.
            const int x[] = {24, 59, 94, 129};
            for (int i = D_THOUSANDS; i <= D_TENS; ++i)
                if (marks[row][i]) draw(slots[i], x[i], y);
            draw(slots[D_UNITS], 129, y);
            draw(slots[D_POINT], 164, row ? 232 : 128);
            draw(slots[D_DEC1], 179, y);
            draw(slots[D_DEC2], 214, y);
            draw(slots[D_UNIT], 260, row ? 224 : 118);
        }
        // The hint count's tens go at x 71 and its units at 80.
        if (m_bShowResultHint) draw(m_pResultHint, 0, 0);
        if (m_bShowHintUnits) draw(m_pHintUnits, 80, 253);
        if (m_bShowHintTens) draw(m_pHintTens, 71, 253);
        button(BTN_Q, m_iHover[0], 420, 375);
        button(BTN_RT, m_iHover[1], 310, 375);
        if (m_bShowResultLink) button(BTN_R, m_iHover[3], 94, 286);
        break;
    }
    case 8:
        draw(m_pBackground, 0, 0);
        draw(m_pAppLogo, 0, 0);
        draw(m_pHeading, 293, 18);
        button(BTN_C, m_iHover[0], 420, 375);
        button(BTN_N, m_iHover[1], 310, 375);
        break;
    case 10:
        draw(m_pBackground, 0, 0);
        button(BTN_P, m_iHover[0], 420, 375);
        break;
    case 11:
        draw(m_pBackground, 0, 0);
        draw(m_pConnecting, 152, 180);
        break;
    case 12:
        draw(m_pBackground, 0, 0);
        draw(m_pAnalysis, 152, 123);
        if (m_pRotationAnimation) {
            // Loaded only on the first paint of this state, so repaints do not reload it; the
            // control is raised and shown on each paint.
            if (!m_bRotationLoaded) {
                m_bRotationLoaded = true;
                LoadAnimationFromResource(m_pRotationAnimation, "ROTATION");
            }
            m_pRotationAnimation->Raise();
            m_pRotationAnimation->Show();
        }
        break;
    default:
        break;
    }
    // A hovered button's over picture lasts until the next repaint.
    m_iHover.fill(0);
}
