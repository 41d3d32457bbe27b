// A WHOIS answer is whatever a server outside the system sends: the
// provider name taken from it must come from the answer's own line.
#include <string>

#include "fuzz/fuzzinput.h"
#include "net/isp.h"
#include "net/webservice.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string answer(reinterpret_cast<const char*>(data), size);
    wxString name;
    const bool found = ZUMO::NET::detail::NetnameOf(answer, name);
    const std::size_t at = answer.find("netname:");
    if (found != (at != std::string::npos && answer.find('\n', at) != std::string::npos)) __builtin_trap();
    if (found) {
        // One line only, trimmed, never longer than the bytes it came from.
        if (name.find(L'\n') != wxString::npos || name.length() > answer.size()) __builtin_trap();
        if (!name.empty() && (name[0] == L' ' || name.Last() == L' ' || name.Last() == L'\r')) __builtin_trap();
    }
    // The same bytes as a web-service answer body.
    const wxString text = ZUMO::NET::AnswerText(answer);
    if (text.length() > answer.size()) __builtin_trap();
    return 0;
}
