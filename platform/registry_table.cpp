// The registry values the program reads and where each fact comes from on
// Linux. A row whose reader is nullptr is known but always absent here.
#include "platform/registry.h"
#include "platform/registry_linux.h"

namespace ZUMO::Registry {
namespace {

#define TCPIP_PARAMS L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters"
#define AFD_PARAMS L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\AFD\\Parameters"
#define INTERNET_SETTINGS L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"
#define CPU0 L"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"

const Entry kEntries[] = {
    {TCPIP_PARAMS, L"Tcp1323Opts", Linux::LiveTcp1323Opts},
    {TCPIP_PARAMS, L"GlobalMaxTcpWindowSize", Linux::LiveGlobalMaxTcpWindowSize},
    {TCPIP_PARAMS, L"TcpWindowSize", Linux::LiveTcpWindowSize},
    {TCPIP_PARAMS, L"EnablePMTUDiscovery", Linux::LiveEnablePMTUDiscovery},
    {TCPIP_PARAMS, L"EnableWsd", nullptr}, // no Linux value means the same
    {AFD_PARAMS, L"DefaultReceiveWindows", Linux::LiveDefaultReceiveWindows},
    {INTERNET_SETTINGS, L"ProxyEnable", Linux::LiveProxyEnable},
    {INTERNET_SETTINGS, L"ProxyServer", Linux::LiveProxyServer},
    {CPU0, L"ProcessorNameString", Linux::LiveProcessorNameString},
};

} // namespace

const Entry* Entries(std::size_t& count)
{
    count = sizeof kEntries / sizeof kEntries[0];
    return kEntries;
}

} // namespace ZUMO::Registry
