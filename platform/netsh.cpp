/*
 * Builds the text lines of the TCP global settings report from files under the proc root's
 * sys/net/ipv4 folder. Each setting is read on its own, so a missing or unreadable file drops only
 * its own line. Line pads every label to one column so the values line up.
 */
#include "platform/netsh.h"

namespace ZUMO::Platform {

namespace {
std::string Line(const char* label, const std::string& value)
{
    std::string l = label;
    // A label shorter than 38 characters is padded with spaces, so "Chimney Offload State" (21
    // characters) gets 17 spaces before ": disabled". A longer label is left as it stands.
    if (l.size() < 38) l.append(38 - l.size(), ' ');
    return l + ": " + value;
}
} // namespace

std::vector<std::string> TcpGlobalLines(const SysRoots& roots)
{
    const std::string sys = roots.proc + "/sys/net/ipv4/";
    std::vector<std::string> out = {"Querying active state...", "", "TCP Global Parameters",
                                    "----------------------------------------------"};
    out.push_back(Line("Chimney Offload State", "disabled"));
    if (auto v = ReadInteger(sys + "tcp_moderate_rcvbuf"))
        out.push_back(Line("Receive Window Auto-Tuning Level", *v ? "normal" : "disabled"));
    if (auto v = ReadFirstLine(sys + "tcp_congestion_control")) {
        std::string cc = TrimSpace(*v);
        // Only printable names; the file is one word.
        bool ok = !cc.empty() && cc.size() < 32 && cc.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") == std::string::npos;
        // A name that fails the check (empty, 32 or more characters, or any other character such
        // as upper case) drops the line instead of printing it.
        if (ok) out.push_back(Line("Add-On Congestion Control Provider", cc == "reno" ? "none" : cc));
    }
    // Only 1 reads enabled; 2 and any other value read disabled.
    if (auto v = ReadInteger(sys + "tcp_ecn")) out.push_back(Line("ECN Capability", *v == 1 ? "enabled" : "disabled"));
    if (auto v = ReadInteger(sys + "tcp_timestamps"))
        out.push_back(Line("RFC 1323 Timestamps", *v ? "enabled" : "disabled"));
    return out;
}

} // namespace ZUMO::Platform
