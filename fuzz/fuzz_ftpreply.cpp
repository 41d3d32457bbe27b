// Control lines come from the FTP server: the reply-line parser and the
// passive-mode parsers take whatever it sends.
#include <string>

#include "fuzz/fuzzinput.h"
#include "net/asynctcpclient.h"

namespace {

bool PortText(const std::string& port)
{
    if (port.empty() || port.size() > 5 || port[0] == '0') return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    const long p = std::stol(port);
    return p >= 1 && p <= 65535;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    velmora_fuzz::InitWx();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);

    // A reply's code is its leading digits, and its text the rest of the line.
    if (const auto reply = ZUMO::NET::ParseReplyLine(line)) {
        const std::size_t digits = line.find_first_not_of("0123456789");
        const std::size_t n = digits == std::string::npos ? line.size() : digits;
        if (n == 0 || n > 6 || reply->code != std::stoi(line.substr(0, n))) __builtin_trap();
        if (reply->more != (n < line.size() && line[n] == '-')) __builtin_trap();
        if (reply->text.size() > line.size() - n) __builtin_trap();
        if (line.compare(line.size() - reply->text.size(), std::string::npos, reply->text) != 0) __builtin_trap();
    }

    // A data endpoint is four address bytes and a port, or a port alone.
    std::string host, port;
    if (ZUMO::NET::ParsePasvReply(line, host, port)) {
        if (!PortText(port)) __builtin_trap();
        int dots = 0;
        for (char c : host) {
            if (c == '.') ++dots;
            else if (c < '0' || c > '9') __builtin_trap();
        }
        if (dots != 3 || host.size() > 15) __builtin_trap();
    }
    port.clear();
    if (ZUMO::NET::ParseEpsvReply(line, port) && !PortText(port)) __builtin_trap();
    return 0;
}
