/*
 * Turns a table of TCP rows into one family's listing of remote ends, dropping the rows Listed
 * rejects, and then into that family's text block. ListConnections must run first, since
 * NetstatMemoText prints only the entries it built.
 */
#include "trace/netstat.h"

#include <arpa/inet.h>

namespace ZUMO::Trace {

namespace {

bool Listed(Family family, const TcpConnectionInfo& row)
{
    const wxString& addr = row.szRemoteAddr;
    // An IPv6 row is dropped only when both hold: its remote address contains "::" and its remote
    // port is 0.
    if (family == Family::IPv6) return !(addr.Contains(L"::") && row.iRemotePort == 0);
    if (addr == L"0.0.0.0") return false;
    // By address, not by text: 127.0.0.10 is loopback, 10.127.0.1 is not.
    in_addr a;
    // Text that inet_pton cannot read as IPv4 stays listed.
    if (inet_pton(AF_INET, addr.utf8_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127) return false;
    return true;
}

} // namespace

NetstatListing ListConnections(Family family, const std::vector<TcpConnectionInfo>& rows)
{
    NetstatListing out;
    for (const TcpConnectionInfo& row : rows) {
        if (!Listed(family, row)) continue;
        const wxString entry = family == Family::IPv4
                                   ? row.szRemoteAddr + wxString::Format(L":%d", row.iRemotePort)
                                   : L"[" + row.szRemoteAddr + wxString::Format(L"]:%d", row.iRemotePort);
        // The separator goes only between entries, so one entry gives "a:1" and none gives "".
        if (!out.text.empty()) out.text += L";";
        out.text += entry;
        out.entries.push_back(entry);
    }
    return out;
}

wxString NetstatMemoText(Family family, const NetstatListing& listing)
{
    const wxString name = family == Family::IPv4 ? L"IPv4" : L"IPv6";
    wxString memo = family == Family::IPv6 ? L"  \n  \n" : L"";
    memo += L"[netstat -n] " + name + L"\n";
    for (const wxString& e : listing.entries) memo += e + L"\n";
    memo += L"完成[netstat -n] " + name + L"\n";
    return memo;
}

} // namespace ZUMO::Trace
