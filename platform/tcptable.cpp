/*
 * Builds TCP connection tables from the kernel's text tables and joins each row to the process
 * that holds its socket. ParseProcNetTcp turns one table file into rows that carry socket inodes,
 * using HexValue and ParseEndpoint for the hex columns. ReadTcpTable reads both files, picks rows
 * by family and turns IPv4-mapped tcp6 rows into IPv4. It then looks up owners from one
 * SocketOwners scan of every process's descriptor folder and sorts the result. Addresses are kept
 * as bytes in network order, and ports in host order.
 */
#include "platform/tcptable.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace ZUMO::Platform {

DWORD MibTcpStateOf(unsigned s)
{
    // The numbers follow the kernel's TCP state list, starting at 1. State 12 has no MIB
    // counterpart, so it is reported as a pending SYN, and any other number becomes 0.
    switch (s) {
    case 1: return MIB_TCP_STATE_ESTAB;       // ESTABLISHED
    case 2: return MIB_TCP_STATE_SYN_SENT;    // SYN_SENT
    case 3: return MIB_TCP_STATE_SYN_RCVD;    // SYN_RECV
    case 4: return MIB_TCP_STATE_FIN_WAIT1;   // FIN_WAIT1
    case 5: return MIB_TCP_STATE_FIN_WAIT2;   // FIN_WAIT2
    case 6: return MIB_TCP_STATE_TIME_WAIT;   // TIME_WAIT
    case 7: return MIB_TCP_STATE_CLOSED;      // CLOSE
    case 8: return MIB_TCP_STATE_CLOSE_WAIT;  // CLOSE_WAIT
    case 9: return MIB_TCP_STATE_LAST_ACK;    // LAST_ACK
    case 10: return MIB_TCP_STATE_LISTEN;     // LISTEN
    case 11: return MIB_TCP_STATE_CLOSING;    // CLOSING
    case 12: return MIB_TCP_STATE_SYN_RCVD;   // NEW_SYN_RECV: a request not yet accepted
    default: return 0;
    }
}

namespace {

bool HexValue(std::string_view s, std::size_t b, std::size_t n, u64& out)
{
    // More than 16 hex digits would overflow u64. An empty span or one that runs past the view
    // fails instead of being read.
    if (n == 0 || n > 16 || b + n > s.size()) return false;
    u64 v = 0;
    for (std::size_t i = b; i < b + n; ++i) {
        char c = s[i];
        // Both cases are accepted, so "0a" and "0A" both give 10.
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = (v << 4) | static_cast<u64>(d);
    }
    out = v;
    return true;
}

// "0100007F:0016": the address words as the kernel printed them (%08X of
// each 32-bit word in host byte order), then the port.
bool ParseEndpoint(std::string_view f, int family, AddrRecord& a, DWORD& port)
{
    // The field holds four 32-bit words for IPv6 or one for IPv4, then ":" and four port digits.
    // That makes 13 characters for IPv4 and 37 for IPv6.
    const std::size_t hexLen = family == AF_INET ? 8 : 32;
    if (f.size() != hexLen + 5 || f[hexLen] != ':') return false;
    a = AddrRecord{};
    a.family = family;
    for (std::size_t w = 0; w < hexLen / 8; ++w) {
        u64 v = 0;
        if (!HexValue(f, w * 8, 8, v)) return false;
        uint32_t word = static_cast<uint32_t>(v);
        std::memcpy(a.bytes.data() + w * 4, &word, 4);
    }
    u64 p = 0;
    if (!HexValue(f, hexLen + 1, 4, p)) return false;
    port = static_cast<DWORD>(p);
    return true;
}

bool IsV4Mapped(const AddrRecord& a)
{
    static const BYTE prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return a.family == AF_INET6 && std::memcmp(a.bytes.data(), prefix, 12) == 0;
}

bool IsUnspecified(const AddrRecord& a)
{
    for (BYTE b : a.bytes)
        if (b) return false;
    return true;
}

AddrRecord ToV4(const AddrRecord& a)
{
    AddrRecord r;
    r.family = AF_INET;
    if (IsV4Mapped(a)) std::memcpy(r.bytes.data(), a.bytes.data() + 12, 4);
    return r; // "::" becomes 0.0.0.0
}

} // namespace

std::optional<std::vector<ProcTcpRow>> ParseProcNetTcp(const std::string& text, int family)
{
    std::vector<ProcTcpRow> rows;
    bool header = true;
    ForEachLine(text, [&](std::string_view line) {
        // The first line of the file names the columns and holds no connection.
        if (header) { // the column titles
            header = false;
            return;
        }
        // sl, local, remote, st, ..., inode: the tenth column is the last one read.
        std::string_view w[10];
        if (FirstWords(line, w, 10) < 10) return;
        ProcTcpRow r;
        if (!ParseEndpoint(w[1], family, r.row.local, r.row.localPort)) return;
        if (!ParseEndpoint(w[2], family, r.row.remote, r.row.remotePort)) return;
        u64 st = 0;
        // The state column is one hex byte, so a longer field is rejected before the lookup. For
        // example, "0A" gives 10, which maps to LISTEN.
        if (w[3].size() > 2 || !HexValue(w[3], 0, w[3].size(), st)) return;
        r.row.dwState = MibTcpStateOf(static_cast<unsigned>(st));
        // A row whose inode column is not a whole decimal is dropped, not kept without an owner.
        const auto inode = WholeDecimal(w[9]);
        if (!inode) return;
        r.inode = *inode;
        rows.push_back(r);
    });
    return rows;
}

std::map<u64, DWORD> SocketOwners(const SysRoots& roots)
{
    std::map<u64, DWORD> owners;
    for (const auto& name : ListFolder(roots.proc)) {
        // Only names made entirely of digits, at most 10 characters long, are taken as process
        // folders.
        if (name.empty() || name.size() > 10 || name.find_first_not_of("0123456789") != std::string::npos) continue;
        unsigned long pid = std::strtoul(name.c_str(), nullptr, 10);
        const std::string fdDir = roots.proc + "/" + name + "/fd";
        for (const auto& fd : ListFolder(fdDir)) {
            auto target = ReadLinkTarget(fdDir + "/" + fd);
            // Socket descriptors link to "socket:[inode]". Other targets and unreadable links are
            // skipped. For example, "socket:[12345]" yields inode 12345.
            if (!target || target->rfind("socket:[", 0) != 0 || target->back() != ']') continue;
            char* e = nullptr;
            u64 inode = std::strtoull(target->c_str() + 8, &e, 10);
            if (*e != ']' || inode == 0) continue;
            // emplace keeps an existing entry. A socket shared by several processes therefore goes
            // to the first pid in ListFolder's name order, which is string order, so "10" comes
            // before "9".
            owners.emplace(inode, static_cast<DWORD>(pid));
        }
    }
    return owners;
}

std::optional<std::vector<TcpRowOwnerPid>> ReadTcpTable(const SysRoots& roots, int family)
{
    constexpr std::size_t kBound = 64u * 1024 * 1024;
    // For AF_INET6 the tcp file is never read, because only tcp6 can hold rows that are not
    // IPv4-mapped.
    auto v4 = family == AF_INET ? ReadSmallFile(roots.proc + "/net/tcp", kBound) : std::nullopt;
    auto v6 = ReadSmallFile(roots.proc + "/net/tcp6", kBound);
    // The call fails only when neither file can be read. If one file is missing, the table comes
    // from the other.
    if (!v4 && !v6) return std::nullopt;
    std::vector<ProcTcpRow> rows;
    if (v4)
        if (auto r = ParseProcNetTcp(*v4, AF_INET)) rows = std::move(*r);
    if (v6) {
        if (auto r = ParseProcNetTcp(*v6, AF_INET6)) {
            for (auto& x : *r) {
                bool mapped = IsV4Mapped(x.row.local);
                if (family == AF_INET && mapped) {
                    x.row.local = ToV4(x.row.local);
                    // A remote "::" on a mapped row is converted too. Any other remote that is not
                    // IPv4-mapped stays as it is.
                    x.row.remote = IsV4Mapped(x.row.remote) || IsUnspecified(x.row.remote) ? ToV4(x.row.remote) : x.row.remote;
                    rows.push_back(x);
                } else if (family == AF_INET6 && !mapped) {
                    rows.push_back(x);
                }
            }
        }
    }
    std::map<u64, DWORD> owners;
    // Rows with inode 0, such as TIME_WAIT rows, cannot have an owner. The descriptor scan of all
    // processes is therefore skipped when every row has inode 0.
    bool anyInode = std::any_of(rows.begin(), rows.end(), [](const ProcTcpRow& r) { return r.inode != 0; });
    if (anyInode) owners = SocketOwners(roots);
    std::vector<TcpRowOwnerPid> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        if (r.inode != 0)
            if (auto it = owners.find(r.inode); it != owners.end()) r.row.owningPid = it->second;
        out.push_back(r.row);
    }
    std::sort(out.begin(), out.end(), [](const TcpRowOwnerPid& a, const TcpRowOwnerPid& b) {
        // std::sort is not stable, so rows that are equal on all four keys and differ only in
        // state or owner come out in no fixed order.
        return std::tie(a.local.bytes, a.localPort, a.remote.bytes, a.remotePort) <
               std::tie(b.local.bytes, b.localPort, b.remote.bytes, b.remotePort);
    });
    return out;
}

} // namespace ZUMO::Platform
