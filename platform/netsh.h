#pragma once
// The lines of "netsh int tcp show global", filled from /proc/sys:
//   Receive Window Auto-Tuning Level     normal when tcp_moderate_rcvbuf is on, else disabled
//   Add-On Congestion Control Provider   tcp_congestion_control ("reno", the
//                                         standard algorithm, reads none)
//   ECN Capability                        tcp_ecn 1 enabled (asks for ECN), else disabled
//   RFC 1323 Timestamps                   tcp_timestamps
//   Chimney Offload State                 disabled (Linux offloads no TCP connection)
// Receive-side scaling, NetDMA and DCA have no system-wide Linux switch:
// no line, so they read as unknown.
#include <string>
#include <vector>

#include "platform/sysroot.h"

namespace ZUMO::Platform {

std::vector<std::string> TcpGlobalLines(const SysRoots& roots = SysRoots::Live());

} // namespace ZUMO::Platform
