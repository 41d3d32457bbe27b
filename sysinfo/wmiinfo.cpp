/*
 * Fills the shared gCommon record from a series of WMI queries: the OS caption and version,
 * antivirus names, CPU name and logical processor count, system drive, hotfixes, PC model, and
 * system drive free space. It then calls the finish notifier. Query flattens each result into
 * name/value records, so each step scans for the property names it wants. The backend is passed in
 * so callers can supply their own; the parameterless GetWmiInfo uses a live one on gpCom.
 */
#include "wmi.h"

#include "gCommon.h"
#include "platform/osversion.h"

namespace ZUMO::WMI {

namespace {

const wxString kCimv2 = L"root\\CIMV2";

// Joins a value into a member: an empty or "null" member takes it.
void Join(ZUMO::GuardedText& member, const wxString& value)
{
    // Example: a member holding "null" and given "A" becomes "A"; given "B" next, it becomes
    // "A,B".
    const wxString now = member.Get();
    if (now.empty() || now == "null")
        member = value;
    else
        member = now + "," + value;
}

} // namespace

wxString wmiinfo::AntiVirusNamespace(DWORD major, DWORD minor)
{
    // Version 5.2, and major 6 with minor 1 or above, use SecurityCenter2; 6.0 and 5.1 fall to
    // SecurityCenter.
    if ((major == 5 && minor == 2) || (major == 6 && minor >= 1)) return L"root\\SecurityCenter2";
    return L"root\\SecurityCenter";
}

bool wmiinfo::Query(const ZUMO::Platform::WmiBackend& backend, const wxString& nameSpace, const wxString& query,
                    std::vector<Record>& records)
{
    // Cleared first, so a failed query leaves the caller no records from an earlier call.
    records.clear();
    wxString wql = query;
    // Each backslash is doubled before the query is sent, as WQL string literals require.
    wql.Replace("\\", "\\\\");
    auto result = backend.ExecQuery(nameSpace, wql);
    if (!result) return false;
    records = std::move(*result);
    return true;
}

void wmiinfo::GetWmiInfo()
{
    // Without the shared record nothing is filled and the notifier is not called.
    if (!gpCom) return;
    // Built on the first call and reused by every later one.
    static const ZUMO::Platform::WmiBackend live;
    GetWmiInfo(*gpCom, live);
}

void wmiinfo::GetWmiInfo(ZUMO::gCommon& com, const ZUMO::Platform::WmiBackend& backend)
{
    // There is no COM to start here; the rest follows its steps.
    com.gszOS = wxString("null");
    // Defaults are set before any query, so a failed query leaves "null", 0 or empty rather than
    // an earlier run's value. Join then replaces the "null" antivirus text with the first name
    // found.
    com.gszAntiVirus = wxString("null");
    com.giNumberOfLogicalProcessors = 0;
    com.gszHotFixInstalled.Clear();
    com.gszPcModel.Clear();

    std::vector<Record> r;
    if (Query(backend, kCimv2, "Select * from Win32_OperatingSystem", r)) {
        for (const auto& p : r) {
            if (p.name == "Caption") com.gszOS = p.value;
            if (p.name == "CSDVersion" || p.name == "Version") com.gszOSVersion = p.value;
        }
        // Only when records came back and the version is not "(Null)": caption C and version V
        // give "C V". gszOSVersion keeps whichever of CSDVersion and Version came last.
        if (!r.empty() && com.gszOSVersion.Get() != "(Null)") com.gszOS = com.gszOS.Get() + " " + com.gszOSVersion.Get();
    }

    const ZUMO::Platform::OsVersion v = ZUMO::Platform::GetOsVersion();
    // A major version above 5 marks Vista or later; the version comes from GetOsVersion, not from
    // WMI.
    com.gbVistaOrLater = v.major > 5;

    if (Query(backend, AntiVirusNamespace(v.major, v.minor), "Select * from AntiVirusProduct", r))
        for (const auto& p : r)
            if (p.name == "displayName") Join(com.gszAntiVirus, p.value);

    if (Query(backend, kCimv2, "Select * from Win32_Processor", r)) {
        for (const auto& p : r) {
            if (p.name == "Name") com.gszCpuName = p.value;
            if (p.name == "NumberOfLogicalProcessors") {
                long n = 0;
                p.value.ToLong(&n);
                com.giNumberOfLogicalProcessors = static_cast<std::uint8_t>(n);
            }
        }
    }

    if (Query(backend, kCimv2, "Select * from Win32_OperatingSystem", r))
        for (const auto& p : r)
            if (p.name == "SystemDrive") {
                com.gszSystemDrive = p.value;
                // Only the first SystemDrive record counts.
                break;
            }

    if (Query(backend, kCimv2, "Select * from Win32_QuickFixEngineering", r))
        for (const auto& p : r)
            if (p.name == "HotFixID") Join(com.gszHotFixInstalled, p.value);

    if (Query(backend, kCimv2, "Select * from Win32_ComputerSystem", r))
        for (const auto& p : r)
            if (p.name == "Model" || p.name == "Manufacturer" || p.name == "Name") Join(com.gszPcModel, p.value);
    // When no model, manufacturer or name was found, the text is "null" rather than empty.
    if (com.gszPcModel.IsEmpty()) com.gszPcModel = wxString("null");

    if (Query(backend, kCimv2, "Select * from Win32_LogicalDisk", r)) {
        const wxString drive = com.gszSystemDrive.Get();
        for (std::size_t i = 0; i < r.size(); ++i) {
            // Finds the Caption equal to the system drive, then takes the first FreeSpace record
            // after it; the outer break stops at the first matching Caption.
            if (r[i].name != "Caption" || r[i].value != drive) continue;
            for (std::size_t k = i + 1; k < r.size(); ++k) {
                if (r[k].name != "FreeSpace") continue;
                double bytes = 0;
                // Bytes divided by 2^30 give GiB: 53687091200 bytes store 50.0. An unparsable
                // value leaves the previous figure in place.
                if (r[k].value.ToDouble(&bytes)) com.gfSystemDriveFreeSpace = static_cast<float>(bytes / 1073741824.0);
                break;
            }
            break;
        }
    }

    // Called after all queries, whether or not they succeeded.
    if (m_notify) m_notify(m_pOwner);
}

void vGetWmiInfo(wxEvtHandler* owner, FinishNotifier notify)
{
    // Runs on the caller's thread; the collector is released when this returns.
    auto collector = std::make_shared<wmiinfo>(owner, std::move(notify));
    collector->GetWmiInfo();
}

} // namespace ZUMO::WMI
