#pragma once
// TCP connection tables from /proc/net/tcp and /proc/net/tcp6, each row
// with the process that owns its socket (one scan of /proc/*/fd per call).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/netlinks.h"
#include "platform/sysroot.h"
#include "platform/wintypes.h"

namespace ZUMO::Platform {

// MIB_TCP_STATE numbers.
enum : DWORD {
    MIB_TCP_STATE_CLOSED = 1, MIB_TCP_STATE_LISTEN, MIB_TCP_STATE_SYN_SENT, MIB_TCP_STATE_SYN_RCVD,
    MIB_TCP_STATE_ESTAB, MIB_TCP_STATE_FIN_WAIT1, MIB_TCP_STATE_FIN_WAIT2, MIB_TCP_STATE_CLOSE_WAIT,
    MIB_TCP_STATE_CLOSING, MIB_TCP_STATE_LAST_ACK, MIB_TCP_STATE_TIME_WAIT, MIB_TCP_STATE_DELETE_TCB,
};

struct TcpRowOwnerPid {
    DWORD dwState = 0; // MIB_TCP_STATE; 0 for a Linux state without one
    AddrRecord local;
    DWORD localPort = 0; // host order
    AddrRecord remote;
    DWORD remotePort = 0;
    DWORD owningPid = 0; // 0 when no process holds the socket (TIME_WAIT)
};

// Linux's TCP state (include/net/tcp_states.h) as MIB_TCP_STATE.
DWORD MibTcpStateOf(unsigned linuxState);

// One table file parsed; family is the file's (AF_INET for tcp, AF_INET6
// for tcp6). inode per row for the owner lookup. nullopt when unreadable.
struct ProcTcpRow {
    TcpRowOwnerPid row;
    u64 inode = 0;
};
std::optional<std::vector<ProcTcpRow>> ParseProcNetTcp(const std::string& text, int family);

// Socket inode -> pid of the first process holding it.
std::map<u64, DWORD> SocketOwners(const SysRoots& roots);

// The table of a family: AF_INET takes tcp and the IPv4-mapped rows of
// tcp6 (as IPv4 addresses), AF_INET6 the other tcp6 rows. Sorted by local
// address and port, then remote address and port. nullopt when neither
// file can be read.
std::optional<std::vector<TcpRowOwnerPid>> ReadTcpTable(const SysRoots& roots, int family);

} // namespace ZUMO::Platform
