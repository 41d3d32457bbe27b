/*
 * Answers a fixed set of system queries, each given as a namespace and a query text, from Linux
 * files. ExecQuery normalizes both strings and dispatches to one builder per known query. Each
 * builder reads through the SysRoots folders in m_roots and returns name-value pairs as wxString.
 * Unknown queries give nullopt, and known queries with nothing to report give an empty list.
 */
#include "platform/wmi.h"

#include <sys/utsname.h>

#include <set>

namespace ZUMO::Platform {

namespace {

wxString Normal(const wxString& s)
{
    // Collapses each run of blanks to one space, drops leading and trailing blanks, and
    // lowercases. "  Select  *\tFROM X " becomes "select * from x".
    wxString out;
    bool blank = false;
    for (wxUniChar c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // The flag is set only after a word has been written, so leading blanks never produce
            // a space.
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out.Lower();
}

// Takes the bytes as UTF-8, the form in which file contents and uname fields are passed here.
wxString U8(const std::string& s) { return wxString::FromUTF8(s.c_str(), s.size()); }

std::string OsReleaseValue(const std::string& text, const std::string& key)
{
    for (std::string_view line : SplitLines(text)) {
        // The "=" is part of the prefix and the match is anchored at the start of the line. Key
        // NAME therefore matches neither PRETTY_NAME= lines nor NAME_ID= lines. The first matching
        // line wins.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string v = TrimSpace(line.substr(key.size() + 1));
        // Strips one matching pair of quotes, so NAME="My OS" gives My OS. A lone quote is kept.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
        // Shell escapes inside double quotes.
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            // A backslash takes the next character as it is, so \" gives ". A backslash at the end
            // of the value stays.
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> CpuinfoPairs(const std::string& text)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view line : SplitLines(text)) {
        // The line is split at the first colon only, so values that contain colons stay whole.
        // Lines without a colon, such as the blank lines between processors, are skipped.
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        out.emplace_back(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
    }
    return out;
}

} // namespace

const std::vector<std::pair<wxString, wxString>>& WmiBackend::KnownQueries()
{
    // A function-local static is built once, on the first call, and returned by reference after
    // that.
    static const std::vector<std::pair<wxString, wxString>> q = {
        {"root\\CIMV2", "Select * from Win32_OperatingSystem"},
        {"root\\SecurityCenter2", "Select * from AntiVirusProduct"},
        {"root\\SecurityCenter", "Select * from AntiVirusProduct"},
        {"root\\CIMV2", "Select * from Win32_Processor"},
        {"root\\CIMV2", "Select * from Win32_QuickFixEngineering"},
        {"root\\CIMV2", "Select * from Win32_ComputerSystem"},
        {"root\\CIMV2", "Select * from Win32_LogicalDisk"},
    };
    return q;
}

std::optional<std::vector<WmiProperty>> WmiBackend::ExecQuery(const wxString& nameSpace, const wxString& wql) const
{
    const wxString ns = Normal(nameSpace);
    const wxString q = Normal(wql);
    // Both strings were lowercased by Normal, so the literals they are compared with must be
    // lowercase too.
    if (ns == "root\\cimv2") {
        if (q == "select * from win32_operatingsystem") return OperatingSystem();
        if (q == "select * from win32_processor") return Processor();
        // A known query with nothing to list returns an empty list, which callers can tell apart
        // from nullopt for an unknown query.
        if (q == "select * from win32_quickfixengineering") return std::vector<WmiProperty>{};
        if (q == "select * from win32_computersystem") return ComputerSystem();
        if (q == "select * from win32_logicaldisk") return LogicalDisk();
        return std::nullopt;
    }
    if (ns == "root\\securitycenter2" || ns == "root\\securitycenter") {
        if (q == "select * from antivirusproduct") return std::vector<WmiProperty>{};
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {
std::string HostName(const SysRoots& roots)
{
    return TrimSpace(ReadFirstLine(roots.proc + "/sys/kernel/hostname").value_or(""));
}
} // namespace

std::vector<WmiProperty> WmiBackend::OperatingSystem() const
{
    std::string caption;
    if (auto text = ReadSmallFile(m_roots.etc + "/os-release", 64 * 1024)) {
        caption = OsReleaseValue(*text, "PRETTY_NAME");
        // Falls back to NAME plus VERSION, and the caption becomes "Linux" when neither key gives
        // a value.
        if (caption.empty()) {
            caption = OsReleaseValue(*text, "NAME");
            std::string version = OsReleaseValue(*text, "VERSION");
            if (!caption.empty() && !version.empty()) caption += " " + version;
        }
    }
    if (caption.empty()) caption = "Linux";
    std::string arch;
    // uname describes the running machine, so it is skipped for a fixture tree. That keeps the
    // results from mixing two systems.
    if (m_roots.live) {
        struct utsname u {};
        if (::uname(&u) == 0) arch = u.machine;
    }
    auto mem = GlobalMemoryStatusEx(m_roots);
    std::vector<WmiProperty> p;
    p.push_back({"Caption", U8(caption)});
    p.push_back({"CSDVersion", "(Null)"});
    p.push_back({"CSName", U8(HostName(m_roots))});
    // The value is in KiB: 8589934592 available bytes give 8388608.
    p.push_back({"FreePhysicalMemory", mem ? wxString::Format("%llu", static_cast<unsigned long long>(mem->ullAvailPhys / 1024)) : wxString("(Null)")});
    p.push_back({"OSArchitecture", arch.empty() ? wxString("(Null)") : U8(arch)});
    p.push_back({"SystemDrive", "/"});
    p.push_back({"TotalVisibleMemorySize", mem ? wxString::Format("%llu", static_cast<unsigned long long>(mem->ullTotalPhys / 1024)) : wxString("(Null)")});
    p.push_back({"Version", U8(TrimSpace(ReadFirstLine(m_roots.proc + "/sys/kernel/osrelease").value_or("")))});
    return p;
}

std::vector<WmiProperty> WmiBackend::Processor() const
{
    std::string vendor, model;
    std::set<std::string> processors;
    if (auto text = ReadSmallFile(m_roots.proc + "/cpuinfo", 4 * 1024 * 1024)) {
        for (const auto& [k, v] : CpuinfoPairs(*text)) {
            // The set counts distinct processor numbers, so a repeated entry is counted once.
            if (k == "processor") processors.insert(v);
            else if (k == "vendor_id" && vendor.empty()) vendor = v;
            else if (k == "model name" && model.empty()) model = v;
        }
    }
    std::vector<WmiProperty> p;
    p.push_back({"Manufacturer", vendor.empty() ? wxString("(Null)") : U8(vendor)});
    p.push_back({"Name", model.empty() ? wxString("(Null)") : U8(model)});
    p.push_back({"NumberOfLogicalProcessors", wxString::Format("%u", static_cast<unsigned>(processors.size()))});
    return p;
}

std::vector<WmiProperty> WmiBackend::ComputerSystem() const
{
    std::vector<WmiProperty> p;
    const std::string dmi = m_roots.sys + "/class/dmi/id/";
    auto vendor = ReadFirstLine(dmi + "sys_vendor");
    auto product = ReadFirstLine(dmi + "product_name");
    // Unlike the other builders, a missing or blank DMI value leaves the property out instead of
    // giving "(Null)".
    if (vendor && !TrimSpace(*vendor).empty()) p.push_back({"Manufacturer", U8(TrimSpace(*vendor))});
    if (product && !TrimSpace(*product).empty()) p.push_back({"Model", U8(TrimSpace(*product))});
    std::string host = HostName(m_roots);
    if (!host.empty()) p.push_back({"Name", U8(host)});
    return p;
}

std::vector<WmiProperty> WmiBackend::LogicalDisk() const
{
    std::vector<WmiProperty> p;
    // m_disk is called with "/" only when it is set. When it is empty, FreeSpace and Size give
    // "(Null)".
    auto d = m_disk ? m_disk("/") : std::nullopt;
    p.push_back({"Caption", "/"});
    p.push_back({"DeviceID", "/"});
    p.push_back({"FileSystem", "(Null)"});
    // totalFreeBytes includes the blocks reserved for the superuser, unlike freeBytesAvailable.
    p.push_back({"FreeSpace", d ? wxString::Format("%llu", static_cast<unsigned long long>(d->totalFreeBytes)) : wxString("(Null)")});
    p.push_back({"Size", d ? wxString::Format("%llu", static_cast<unsigned long long>(d->totalBytes)) : wxString("(Null)")});
    return p;
}

} // namespace ZUMO::Platform
