#pragma once
// Memory, disk and power facts in the shapes of GlobalMemoryStatusEx,
// GetDiskFreeSpaceExW and GetSystemPowerStatus.
//
// Power (GetSystemPowerStatus) from <sys>/class/power_supply:
//   ACLineStatus  1 when a "Mains"/"USB" supply is online; 0 when such
//                 supplies exist and none is online; without any, 1 when
//                 no battery discharges, else 0; 255 when unknown.
//   BatteryFlag   128 with no battery; else 1 (capacity >= 66), 2 (< 33),
//                 4 (< 5), 0 between, plus 8 while charging; 255 when the
//                 battery tells no capacity.
//   No supply at all: mains power and no battery, 1 and 128.
//   No power_supply folder: the call fails.
#include <optional>
#include <string>

#include "platform/sysroot.h"
#include "platform/wintypes.h"

namespace ZUMO::Platform {

struct MemoryStatus {
    u64 ullTotalPhys = 0;
    u64 ullAvailPhys = 0;
};
// /proc/meminfo: MemTotal and MemAvailable (MemFree + Buffers + Cached
// where the kernel has no MemAvailable).
std::optional<MemoryStatus> GlobalMemoryStatusEx(const SysRoots& roots = SysRoots::Live());
std::optional<MemoryStatus> ParseMeminfo(const std::string& text);

struct DiskSpace {
    u64 freeBytesAvailable = 0;
    u64 totalBytes = 0;
    u64 totalFreeBytes = 0;
};
// statvfs of a path of the file system (no trailing separator needed).
std::optional<DiskSpace> GetDiskFreeSpaceEx(const std::string& path);

struct PowerStatus {
    BYTE ACLineStatus = 255;
    BYTE BatteryFlag = 255;
};
std::optional<PowerStatus> GetSystemPowerStatus(const SysRoots& roots = SysRoots::Live());

} // namespace ZUMO::Platform
