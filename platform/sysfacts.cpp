/*
 * Reads memory, disk and power facts from procfs, statvfs and sysfs, and returns them in records
 * shaped like the calls they are named after. GlobalMemoryStatusEx reads the meminfo text through
 * the SysRoots folders and hands it to ParseMeminfo, so a test can parse text directly or point at
 * a fixture tree. GetSystemPowerStatus walks the power_supply folder and collects flags from each
 * supply, then decides both status bytes once the walk ends. Each function reports failure as
 * nullopt, never as a partly filled record.
 */
#include "platform/sysfacts.h"

#include <sys/statvfs.h>

namespace ZUMO::Platform {

std::optional<MemoryStatus> ParseMeminfo(const std::string& text)
{
    // Values in meminfo are in kB. A key seen twice keeps its last readable number, and a key
    // whose value is not a whole number leaves any earlier value in place.
    std::optional<u64> total, avail, freeKb, buffers, cached;
    ForEachLine(text, [&](std::string_view line) {
        std::string_view w[2];
        if (FirstWords(line, w, 2) < 2) return;
        std::optional<u64>* slot = w[0] == "MemTotal:"       ? &total
                                   : w[0] == "MemAvailable:" ? &avail
                                   : w[0] == "MemFree:"      ? &freeKb
                                   : w[0] == "Buffers:"      ? &buffers
                                   : w[0] == "Cached:"       ? &cached
                                                             : nullptr;
        // The number is read only for a key that is kept.
        if (!slot) return;
        if (const auto v = WholeDecimal(w[1])) *slot = *v;
    });
    // Without MemTotal the text is not taken as meminfo at all.
    if (!total) return std::nullopt;
    MemoryStatus m;
    // Converts kB to bytes: "MemTotal: 16000000 kB" gives 16384000000.
    m.ullTotalPhys = *total * 1024;
    if (avail)
        m.ullAvailPhys = *avail * 1024;
    else
        m.ullAvailPhys = (freeKb.value_or(0) + buffers.value_or(0) + cached.value_or(0)) * 1024;
    return m;
}

std::optional<MemoryStatus> GlobalMemoryStatusEx(const SysRoots& roots)
{
    auto text = ReadSmallFile(roots.proc + "/meminfo", 1024 * 1024);
    if (!text) return std::nullopt;
    return ParseMeminfo(*text);
}

std::optional<DiskSpace> GetDiskFreeSpaceEx(const std::string& path)
{
    struct statvfs s {};
    if (path.empty() || ::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    // f_blocks and the free counts are in f_frsize units, and a zero f_frsize falls back to
    // f_bsize. With a unit of 4096 and f_bavail 1000, freeBytesAvailable is 4096000.
    const u64 unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    DiskSpace d;
    // f_bavail leaves out blocks reserved for the superuser, and f_bfree counts them.
    d.freeBytesAvailable = static_cast<u64>(s.f_bavail) * unit;
    d.totalBytes = static_cast<u64>(s.f_blocks) * unit;
    d.totalFreeBytes = static_cast<u64>(s.f_bfree) * unit;
    return d;
}

std::optional<PowerStatus> GetSystemPowerStatus(const SysRoots& roots)
{
    const std::string dir = roots.sys + "/class/power_supply";
    if (!FolderExists(dir)) return std::nullopt;
    bool anyMains = false, mainsOnline = false, anyBattery = false, discharging = false, charging = false;
    std::optional<long long> capacity;
    // ListFolder sorts the names, so the capacity kept is that of the first battery, in name
    // order, whose capacity reads as an integer.
    for (const auto& name : ListFolder(dir)) {
        const std::string f = dir + "/" + name;
        std::string type = TrimSpace(ReadFirstLine(f + "/type").value_or(""));
        if (type == "Battery") {
            // A device's own battery (a mouse's) is no system battery.
            std::string scope = TrimSpace(ReadFirstLine(f + "/scope").value_or(""));
            if (scope == "Device") continue;
            // A battery without a present file counts as present.
            std::string present = TrimSpace(ReadFirstLine(f + "/present").value_or("1"));
            if (present == "0") continue;
            anyBattery = true;
            std::string status = TrimSpace(ReadFirstLine(f + "/status").value_or(""));
            if (status == "Discharging") discharging = true;
            if (status == "Charging") charging = true;
            if (auto c = ReadInteger(f + "/capacity"); c && !capacity) capacity = *c;
        } else if (type == "Mains" || type == "USB") {
            anyMains = true;
            if (ReadInteger(f + "/online").value_or(0) == 1) mainsOnline = true;
        }
    }
    PowerStatus p;
    // Any mains or USB supply decides the line status on its own. The battery status is looked at
    // only when there is no such supply.
    if (anyMains)
        p.ACLineStatus = mainsOnline ? 1 : 0;
    else if (anyBattery)
        p.ACLineStatus = discharging ? 0 : 1;
    else
        p.ACLineStatus = 1;
    if (!anyBattery) {
        p.BatteryFlag = 128;
    } else if (!capacity) {
        p.BatteryFlag = 255;
    } else {
        // A capacity of 33 to 65 leaves f at 0. A capacity of 50 while charging gives 8, and 3
        // while discharging gives 4.
        BYTE f = 0;
        if (*capacity >= 66) f = 1;
        else if (*capacity < 5) f = 4;
        else if (*capacity < 33) f = 2;
        if (charging) f |= 8;
        p.BatteryFlag = f;
    }
    return p;
}

} // namespace ZUMO::Platform
