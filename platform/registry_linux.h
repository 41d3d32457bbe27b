#pragma once
// Where the registry stand-in finds the TCP, proxy and processor values on
// Linux. Each reader takes the root folders so fixture trees can stand in.
//
//   value                   Linux source                         form
//   Tcp1323Opts             tcp_window_scaling (bit 0),          DWORD 0..3
//                           tcp_timestamps non-zero (bit 1)
//   GlobalMaxTcpWindowSize  tcp_rmem, third field (maximum)      DWORD
//   TcpWindowSize           tcp_rmem, second field (default)     DWORD
//   EnablePMTUDiscovery     ip_no_pmtu_disc 0 -> 1, else 0       DWORD
//   DefaultReceiveWindows   net.core.rmem_default                DWORD
//   EnableWsd               none on Linux                        absent
//   ProxyEnable             GSettings org.gnome.system.proxy     DWORD 1 when
//                           "mode" (the schema must exist)       mode is manual
//   ProxyServer             org.gnome.system.proxy.http          SZ "host:port"
//                           host and port
//   ProcessorNameString     /proc/cpuinfo "model name"           SZ
#include <optional>
#include <string>

#include "platform/registry.h"
#include "platform/sysroot.h"

namespace ZUMO::Registry::Linux {

std::optional<Value> Tcp1323Opts(const Platform::SysRoots& roots);
std::optional<Value> GlobalMaxTcpWindowSize(const Platform::SysRoots& roots);
std::optional<Value> TcpWindowSize(const Platform::SysRoots& roots);
std::optional<Value> EnablePMTUDiscovery(const Platform::SysRoots& roots);
std::optional<Value> DefaultReceiveWindows(const Platform::SysRoots& roots);
std::optional<Value> ProcessorNameString(const Platform::SysRoots& roots);

// The desktop's proxy settings as GSettings holds them.
struct ProxySettings {
    std::string mode; // "none", "manual", "auto"
    std::string httpHost;
    int httpPort = 0;
};
// nullopt when GIO or the schema is not there.
std::optional<ProxySettings> ReadDesktopProxy();
std::optional<Value> ProxyEnableOf(const std::optional<ProxySettings>& p);
std::optional<Value> ProxyServerOf(const std::optional<ProxySettings>& p);

// The table's providers (live system).
std::optional<Value> LiveTcp1323Opts();
std::optional<Value> LiveGlobalMaxTcpWindowSize();
std::optional<Value> LiveTcpWindowSize();
std::optional<Value> LiveEnablePMTUDiscovery();
std::optional<Value> LiveDefaultReceiveWindows();
std::optional<Value> LiveProxyEnable();
std::optional<Value> LiveProxyServer();
std::optional<Value> LiveProcessorNameString();

} // namespace ZUMO::Registry::Linux
