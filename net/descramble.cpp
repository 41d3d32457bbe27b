#include "net/descramble.h"

#include <string>

#include <wx/base64.h>

#include "platform/codepage.h"
#include "velmora_settings.h"

namespace {

const wchar_t kWrongType[] = L"error:wrong string type";

// The decoded answer ends in a trailer of this many bytes that is not text.
constexpr std::size_t kTrailer = 33;

} // namespace

wxString DescrambleReply(const wxString& answer)
{
    using namespace ZUMO::Settings;

    // 1. The service's stand-ins for '=', '+' and '/'.
    wxString text = answer;
    text.Replace(wxString(wxUniChar(kSubstitutes[0])), "=");
    text.Replace(wxString(wxUniChar(kSubstitutes[1])), "+");
    text.Replace(wxString(wxUniChar(kSubstitutes[2])), "/");

    // 2. Strict Base64 over the whole length: an embedded U+0000, white
    // space or a character outside ASCII fails the decoding.
    std::string narrow;
    narrow.reserve(text.length());
    for (wxUniChar c : text) {
        if (c.GetValue() > 0x7f) return kWrongType;
        narrow.push_back(static_cast<char>(c.GetValue()));
    }
    if (narrow.empty()) return kWrongType;
    wxMemoryBuffer decoded = wxBase64Decode(narrow.data(), narrow.size(), wxBase64DecodeMode_Strict);
    // 3.
    if (decoded.GetDataLen() == 0) return kWrongType;

    // 4.-6. Unmask the bytes before the trailer and read them as UTF-16LE.
    const std::size_t n = decoded.GetDataLen();
    std::u16string units;
    if (n > kTrailer + 1) {
        unsigned char* b = static_cast<unsigned char*>(decoded.GetData());
        const std::size_t used = n - kTrailer;
        for (std::size_t i = 0; i < used; ++i) {
            // The key's UTF-16LE form: each character, then a zero byte.
            const unsigned char k = (i % 40) % 2 == 0 ? static_cast<unsigned char>(kReplyKey[(i % 40) / 2]) : 0;
            b[i] ^= k;
            b[i] ^= kMaskPattern[i % 5];
        }
        units.reserve(used / 2);
        for (std::size_t j = 0; j + 1 < used; j += 2) units.push_back(static_cast<char16_t>(b[j] | (b[j + 1] << 8)));
    }
    const wxString plain = ZUMO::CodePage::FromUtf16(units);

    // 7. The text starts with a prefix that ends one character after its
    // first '&'; without '&' only the first character is dropped.
    if (plain.empty()) return wxString();
    const size_t amp = plain.find('&');
    if (amp == wxString::npos) return plain.Mid(1);
    if (amp + 2 >= plain.length()) return wxString();
    return plain.Mid(amp + 2);
}
