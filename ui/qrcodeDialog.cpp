/*
 * Encodes the dialog's text as a QR code and paints it by hand on a pane inside a fixed-size
 * dialog. The pane re-encodes its own copy of the text on every paint, so nothing of the code is
 * kept between paints. The geometry functions map module indices to pixel squares within a
 * 200-pixel span.
 */
#include "ui/qrcodeDialog.h"

#include <stdexcept>

#include <wx/dc.h>
#include <wx/dcclient.h>

namespace ZUMO::QrGeometry {

std::optional<qrcodegen::QrCode> Encode(const wxString& text)
{
    try {
        return qrcodegen::QrCode::encodeText(text.utf8_str().data(), qrcodegen::QrCode::Ecc::LOW);
    } catch (const std::exception&) {
        // Too long for the largest version: the pane stays empty.
        return std::nullopt;
    }
}

double CellSize(int modulesPerSide)
{
    // For a 21-module code: 200 / 22 ≈ 9.09 pixels per module, with module (0, 0) starting one
    // cell in, at about (9, 9).
    return 200.0 / (modulesPerSide + 1);
}

wxRect ModuleRect(int x, int y, double cell)
{
    // Widened, then truncated: 1.1 × 9.09 gives 10 pixels, so rounding gaps between neighbouring
    // modules are covered.
    const int side = static_cast<int>(1.1 * cell);
    return wxRect(static_cast<int>((x + 1) * cell), static_cast<int>((y + 1) * cell), side, side);
}

} // namespace ZUMO::QrGeometry

wxBEGIN_EVENT_TABLE(BasicDrawPane, wxPanel)
    EVT_PAINT(BasicDrawPane::OnPaint)
wxEND_EVENT_TABLE()

BasicDrawPane::BasicDrawPane(wxWindow* parent, const wxString& text)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      m_szText(text)
{
}

BasicDrawPane::~BasicDrawPane() = default;

void BasicDrawPane::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    DrawQrCode(dc);
}

void BasicDrawPane::DrawQrCode(wxDC& dc)
{
    using namespace ZUMO::QrGeometry;
    const std::optional<qrcodegen::QrCode> code = Encode(m_szText);
    if (!code) return;
    const int size = code->getSize();
    const double cell = CellSize(size);
    dc.SetBrush(*wxBLACK_BRUSH);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (code->getModule(x, y)) dc.DrawRectangle(ModuleRect(x, y, cell));
}

qrcodeDialog::qrcodeDialog(const wxString& text, const wxPoint& pos)
    : wxDialog(nullptr, wxID_ANY, "QRcode", wxDefaultPosition, wxSize(420, 440), wxDEFAULT_DIALOG_STYLE, "dialog"),
      m_szText(text)
{
    Move(pos);
    m_pDrawPane = new BasicDrawPane(this, m_szText);
    m_pSizer = new wxBoxSizer(wxVERTICAL);
    // A 100-pixel border on every side of the 420×440 dialog leaves the pane only the centre area.
    m_pSizer->Add(m_pDrawPane, 1, wxEXPAND | wxALL, 100);
    SetSizer(m_pSizer);
    Layout();
    m_pDrawPane->Raise();
    m_pDrawPane->Show();
}

qrcodeDialog::~qrcodeDialog()
{
    // The pane leaves the sizer and the dialog's children as it goes.
    delete m_pDrawPane;
    m_pDrawPane = nullptr;
}
