#pragma once
// The dialog of the result screen's hidden key: one text shown as a QR code,
// the modules painted by the program itself.
#include <optional>

#include <qrcodegen/qrcodegen.hpp>
#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/string.h>

class wxDC;
class wxPaintEvent;

namespace ZUMO::QrGeometry {

// The text's code at the low error-correction level; nothing when the text
// is too long for any version.
std::optional<qrcodegen::QrCode> Encode(const wxString& text);
// Pixels per module: the code spans 200 pixels after a margin of one cell.
double CellSize(int modulesPerSide);
// The filled square of module (x, y); 1.1 cells wide, so neighbours overlap.
wxRect ModuleRect(int x, int y, double cell);

} // namespace ZUMO::QrGeometry

class BasicDrawPane : public wxPanel {
public:
    BasicDrawPane(wxWindow* parent, const wxString& text);
    ~BasicDrawPane() override;

    void OnPaint(wxPaintEvent& event);
    // One black square per dark module of the text's code.
    void DrawQrCode(wxDC& dc);

private:
    wxString m_szText;

    wxDECLARE_EVENT_TABLE();
};

class qrcodeDialog : public wxDialog {
public:
    qrcodeDialog(const wxString& text, const wxPoint& pos);
    ~qrcodeDialog() override;

    const wxString& GetText() const { return m_szText; }
    BasicDrawPane* GetDrawPane() const { return m_pDrawPane; }

private:
    wxString m_szText;
    BasicDrawPane* m_pDrawPane = nullptr;
    wxBoxSizer* m_pSizer = nullptr;
};
