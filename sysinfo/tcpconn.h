#pragma once
// TCP connection tables with their owning programs, and every adapter
// with its addresses and DNS servers (for the route-diagnostics window).
#include <string>
#include <vector>

#include <wx/string.h>

#include "platform/iphelper.h"
#include "platform/wintypes.h"

struct TcpConnectionInfo {
    int iState = 0;          // MIB_TCP_STATE
    wxString szStateName;    // TcpStateText
    int iLocalPort = 0;
    wxString szLocalAddr;    // inet_ntop form, no zone
    int iRemotePort = 0;     // 0 for a listening socket
    wxString szRemoteAddr;
    int iOwningPid = 0;
    wxString szProcessName;  // ProcessNameForPid
};

struct AdapterDnsInfo {
    DWORD dwIfIndex = 0;
    wxString szFriendlyName;
    wxString szAdapterName;
    wxString szDescription;
    BYTE bPhysAddr[6] = {};
    wxString szPhysAddr;
    DWORD dwFlags = 0;
    wxString szFlags;
    DWORD dwOperStatus = 0;
    wxString szOperStatus;
    DWORD dwMtu = 0;
    DWORD dwIfType = 0;
    wxString szIfType;
    int iUnicastCount = 0;
    int iAnycastCount = 0;
    int iMulticastCount = 0;
    wxString szDnsSuffix;
    int iDnsServerCount = 0;
    std::vector<wxString> vUnicast;
    std::vector<wxString> vAnycast;
    std::vector<wxString> vMulticast;
    std::vector<wxString> vDnsV4;
    std::vector<wxString> vDnsV6;
};

wxString TcpStateText(unsigned state);
// The program's name of a process id: "???" when no process has it,
// "CreateToolhelp32Snapshot Error!" when the process list cannot be read.
wxString ProcessNameForPid(int pid, const ZUMO::Platform::SysRoots& roots = ZUMO::Platform::SysRoots::Live());

// One record per row, in table order; empty when the table is empty or
// cannot be read (ok then tells which).
std::vector<TcpConnectionInfo> GetTcpConnections_v4(const ZUMO::Platform::IpHelper& ip = ZUMO::Platform::LiveIpHelper(),
                                                    bool* ok = nullptr);
std::vector<TcpConnectionInfo> GetTcpConnections_v6(const ZUMO::Platform::IpHelper& ip = ZUMO::Platform::LiveIpHelper(),
                                                    bool* ok = nullptr);

// Texts of the adapter records.
wxString AdapterFlagsText(DWORD flags);
wxString AdapterOperStatusText(DWORD status);
wxString AdapterIfTypeText(DWORD type);

// Every adapter, unfiltered, in list order.
std::vector<AdapterDnsInfo> GetAdapterDnsInfo(const ZUMO::Platform::IpHelper& ip = ZUMO::Platform::LiveIpHelper());
