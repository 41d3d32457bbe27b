/*
 * Turns the program's embedded resource blobs into images, bitmaps and playing animations. Every
 * path starts with Find, which looks the name up as UTF-8. LoadImage decodes from memory and
 * rescales, and the bitmap functions wrap its result. A missing or undecodable picture gives an
 * invalid image, an empty pointer, or an untouched control.
 */
#include "ui/pictures.h"

#include <wx/animate.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "common/resources.h"

namespace {

const ResourceBlob* Find(const wxString& resName)
{
    return FindResource(resName.utf8_str());
}

wxImage LoadImage(const wxString& resName, const wxSize& size, wxBitmapType type)
{
    const ResourceBlob* blob = Find(resName);
    if (!blob) return wxImage();
    wxMemoryInputStream in(blob->data, blob->size);
    wxImage image;
    {
        // A picture that does not decode leaves its slot empty; wx's own
        // complaint would only repeat that.
        wxLogNull quiet;
        // Index -1 takes the stream's default image; the early return happens inside the block, so
        // wxLogNull is still in force.
        if (!image.LoadFile(in, type, -1)) return wxImage();
    }
    image.Rescale(size.GetWidth(), size.GetHeight(), wxIMAGE_QUALITY_HIGH);
    return image;
}

std::shared_ptr<wxBitmap> ToBitmap(const wxImage& image)
{
    // An invalid image never reaches the bitmap constructor; a bitmap that still fails is reported
    // the same way, as an empty pointer.
    if (!image.IsOk()) return nullptr;
    auto bitmap = std::make_shared<wxBitmap>(image);
    if (!bitmap->IsOk()) return nullptr;
    return bitmap;
}

} // namespace

wxImage LoadPngImage(const wxString& resName, const wxSize& size)
{
    return LoadImage(resName, size, wxBITMAP_TYPE_PNG);
}

wxImage LoadJpgImage(const wxString& resName, const wxSize& size)
{
    return LoadImage(resName, size, wxBITMAP_TYPE_JPEG);
}

std::shared_ptr<wxBitmap> LoadPngBitmap(const wxString& resName, const wxSize& size)
{
    return ToBitmap(LoadPngImage(resName, size));
}

std::shared_ptr<wxBitmap> LoadJpgBitmap(const wxString& resName, const wxSize& size)
{
    return ToBitmap(LoadJpgImage(resName, size));
}

void LoadAnimationFromResource(wxAnimationCtrl* ctrl, const wxString& resName)
{
    const ResourceBlob* blob = Find(resName);
    // A null control or an unknown name returns before any stream is made.
    if (!ctrl || !blob) return;
    wxMemoryInputStream in(blob->data, blob->size);
    wxLogNull quiet;
    if (ctrl->Load(in, wxANIMATION_TYPE_ANY)) ctrl->Play();
}
