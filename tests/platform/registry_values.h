/*
 * Lists the registry values the program reads as pairs of a full key path, root included, and a
 * value name. Key paths used more than once are shared constants that the table only points to.
 */
#pragma once
// Every registry value the program reads, as its key path and value name.
#include <utility>

namespace velmora_test {

inline constexpr const wchar_t* kTcpipParameters = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
inline constexpr const wchar_t* kAfdParameters = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\AFD\\Parameters";
inline constexpr const wchar_t* kInternetSettings =
    L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The array is sized by its initialiser. The processor key is written out in place because only
// one value is read from it.
inline constexpr std::pair<const wchar_t*, const wchar_t*> kProgramRegistryValues[] = {
    {kTcpipParameters, L"Tcp1323Opts"},
    {kTcpipParameters, L"GlobalMaxTcpWindowSize"},
    {kTcpipParameters, L"TcpWindowSize"},
    {kTcpipParameters, L"EnablePMTUDiscovery"},
    {kTcpipParameters, L"EnableWsd"},
    {kAfdParameters, L"DefaultReceiveWindows"},
    {kInternetSettings, L"ProxyEnable"},
    {kInternetSettings, L"ProxyServer"},
    {L"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString"},
};

} // namespace velmora_test
