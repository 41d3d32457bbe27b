#pragma once
// Pictures the program carries (common/resources.h) turned into GUI objects.
#include <memory>

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/string.h>

class wxAnimationCtrl;

// Decodes the named PNG (or JPEG) picture and scales it to size with the
// high-quality filter. An invalid image when there is no such picture or it
// does not decode. Needs no GUI objects, so worker threads may call it.
wxImage LoadPngImage(const wxString& resName, const wxSize& size);
wxImage LoadJpgImage(const wxString& resName, const wxSize& size);

// The same as a new shared bitmap (GUI thread only); an empty pointer when
// the picture is missing or does not decode. Nothing is cached.
std::shared_ptr<wxBitmap> LoadPngBitmap(const wxString& resName, const wxSize& size);
std::shared_ptr<wxBitmap> LoadJpgBitmap(const wxString& resName, const wxSize& size);

// Loads the named animation (GIF) into ctrl and plays it in a loop; the
// control is left as it was when there is no such picture or it does not load.
void LoadAnimationFromResource(wxAnimationCtrl* ctrl, const wxString& resName);
