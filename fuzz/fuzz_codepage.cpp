// The code page 950 reader and the text splitters take hostile bytes (WHOIS
// replies, report codes, parameter lines).
#include <vector>

#include "fuzz/fuzzinput.h"
#include "gCommon.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ZUMO::CodePage;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // At most one character per byte; the counting call agrees with the text.
    const wxString text = FromAnsi(bytes);
    if (text.length() > size) __builtin_trap();
    const std::u16string units = ToUtf16(text);
    if (size > 0 && size < 1 << 20) {
        const int need = AnsiToUtf16(bytes.data(), static_cast<int>(size), nullptr, 0);
        if (need != static_cast<int>(units.size())) __builtin_trap();
        std::vector<char16_t> out(need > 0 ? need : 1);
        if (AnsiToUtf16(bytes.data(), static_cast<int>(size), out.data(), need) != need) __builtin_trap();
        if (std::u16string(out.data(), need) != units) __builtin_trap();
    }
    if (FromUtf16(units) != text) __builtin_trap();
    // Once through the code page, text stays as it is.
    if (FromAnsi(ToAnsi(text)) != text) __builtin_trap();

    if (DecodeLetterPairs(bytes).size() != size / 2) __builtin_trap();

    // Split at the first character, joined again, gives the text back.
    const wxString in = velmora_fuzz::Text(data, size);
    if (in.length() > 1) {
        const wxString delim = in.Left(1);
        const wxString rest = in.Mid(1);
        const std::vector<wxString> parts = SplitString(rest, delim);
        wxString joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) joined += delim;
            joined += parts[i];
        }
        if (joined != rest) __builtin_trap();
    }
    const wxString trimmed = ZUMO::TrimBlank(in);
    if (!trimmed.empty() && (trimmed[0] == ' ' || trimmed.Last() == ' ')) __builtin_trap();
    if (in.find(trimmed) == wxString::npos) __builtin_trap();
    return 0;
}
