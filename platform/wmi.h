#pragma once
// The WMI facility for the six queries the program runs. Each answers its
// objects' properties as (name, value text) records, objects in order and
// each object's properties in alphabetical order, as WMI lists them:
//
//   root\CIMV2  Select * from Win32_OperatingSystem
//       Caption (os-release PRETTY_NAME), CSDVersion "(Null)", CSName (host
//       name), FreePhysicalMemory (KiB), OSArchitecture, SystemDrive "/",
//       TotalVisibleMemorySize (KiB), Version (kernel release)
//   root\CIMV2  Select * from Win32_Processor
//       Manufacturer (vendor_id), Name (model name),
//       NumberOfLogicalProcessors (online CPUs)
//   root\CIMV2  Select * from Win32_QuickFixEngineering   no objects
//   root\CIMV2  Select * from Win32_ComputerSystem
//       Manufacturer and Model (DMI sys_vendor, product_name, when the
//       machine has DMI), Name (host name)
//   root\CIMV2  Select * from Win32_LogicalDisk
//       one object for "/": Caption, DeviceID, FileSystem, FreeSpace, Size
//   root\SecurityCenter2 or root\SecurityCenter
//               Select * from AntiVirusProduct           no objects
//
// Namespaces and query texts compare without regard to case and runs of
// blanks; anything else fails, as an unknown class or namespace does.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "platform/sysfacts.h"
#include "platform/sysroot.h"

namespace ZUMO::Platform {

struct WmiProperty {
    wxString name;
    wxString value;
};

class WmiBackend {
public:
    using DiskQuery = std::function<std::optional<DiskSpace>(const std::string&)>;
    explicit WmiBackend(SysRoots roots = SysRoots::Live(), DiskQuery disk = GetDiskFreeSpaceEx)
        : m_roots(std::move(roots)), m_disk(std::move(disk))
    {
    }

    virtual ~WmiBackend() = default;
    virtual std::optional<std::vector<WmiProperty>> ExecQuery(const wxString& nameSpace, const wxString& wql) const;

    // The six query texts and their namespaces, as the collector sends them.
    static const std::vector<std::pair<wxString, wxString>>& KnownQueries();

private:
    std::vector<WmiProperty> OperatingSystem() const;
    std::vector<WmiProperty> Processor() const;
    std::vector<WmiProperty> ComputerSystem() const;
    std::vector<WmiProperty> LogicalDisk() const;

    SysRoots m_roots;
    DiskQuery m_disk;
};

} // namespace ZUMO::Platform
