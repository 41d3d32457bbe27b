/*
 * Builds a run's text report and appends it to a file. SaveTraceLog makes the file name from the
 * customer number and picks the save type with GetSaveType. TraceLogBytes then joins the user
 * section and the family sections the type names, and AppendToFile writes the bytes; each failure
 * along the way becomes a captioned message. The sections are laid out by PadRight and
 * SpacedPieces over the run's texts, which are joined by ';' and ','.
 */
#include "trace/tracelog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"

namespace ZUMO::Trace {

namespace {

// "%-Ns": the width counts characters of the text, not bytes of its
// code-page form.
wxString PadRight(const wxString& text, std::size_t width)
{
    // With "DNS伺服器" (6 characters) and width 16, ten blanks follow; a text at or past the width is
    // left as is.
    return text.length() < width ? text + wxString(width - text.length(), L' ') : text;
}

// Every piece followed by two blanks.
wxString SpacedPieces(const wxString& text, const wchar_t* separator)
{
    wxString out;
    // For "a,b" this gives "a  b  ", trailing blanks included.
    for (const wxString& p : SplitString(text, separator)) out += p + L"  ";
    return out;
}

wxString UserSection(const wxString& customerNumber, const TraceHostFacts& host)
{
    wxString s = L"【用戶資訊】\n\n[QX/專線號碼]\n" + customerNumber;
    s += L"\n\n[WAN IP/IPv6資訊]\n" + GetWanIPText(host);
    s += L"\n\n[本機電腦IP]\n" + SpacedPieces(host.gszLocalIP, L",");
    s += L"\n\n";
    return s;
}

wxString FamilySection(Family family, const TraceRunResults& r)
{
    // The width of the server and IP columns, wider for IPv6 addresses.
    const std::size_t w = family == Family::IPv4 ? 16 : 40;
    const wxString n = wxString::Format(L"%d", FamilyNumber(family));
    wxString s = L"【IPv" + n + L"測試結果】\n\n[測試序號]\n" + ResultSeqOf(r, family);
    s += L"\n\n[目標網址或IPv" + n + L"]\n" + r.m_szTargetHost;
    s += L"\n\n[用戶DNS設定]\n" + SpacedPieces(DNSListOf(r, family), L",");
    s += L"\n\n[DNS測試]\n";
    s += PadRight(L"DNS伺服器", w) + L"查詢結果\n";
    for (const wxString& entry : SplitString(NslookupOf(r, family), L";")) {
        // An entry "server,r1,r2" puts the server in the padded column and each result after it,
        // each followed by two blanks.
        const std::vector<wxString> parts = SplitString(entry, L",");
        s += PadRight(parts.empty() ? wxString() : parts[0], w);
        for (std::size_t i = 1; i < parts.size(); ++i) s += parts[i] + L"  ";
        s += L"\n";
    }
    s += L"\n[目標網路診斷]\n";
    s += PadRight(L"IP", w) +
         wxString::Format(L"%6s%6s%6s%6s%6s%6s%6s", L"Loss%", L"Sent", L"Recv", L"Min", L"Avg", L"Max", L"Last") +
         L"\n";
    for (const MTRHopStat& st : MTRStatOf(r, family)) {
        // Hops without an address get no row.
        if (st.szIP.empty()) continue;
        s += PadRight(st.szIP, w) + wxString::Format(L"%6d%6d%6d%6d%6d%6d%6d", st.iLoss, st.iSent, st.iRecv,
                                                     st.iMin, st.iAvg, st.iMax, st.iLast) + L"\n";
    }
    s += L"\n[連外連接埠]\n";
    for (const wxString& e : SplitString(NetstatOf(r, family), L";")) s += e + L"\n";
    s += L"\n";
    return s;
}

} // namespace

wxString FilterAlnum(const wxString& text)
{
    wxString out;
    for (wxUniChar c : text) {
        const wxUniChar::value_type v = c.GetValue();
        // ASCII letters and digits only; "QX-12 34" becomes "QX1234".
        if ((v >= '0' && v <= '9') || (v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z')) out += c;
    }
    return out;
}

wxString TraceLogFileName(const wxString& customerNumber)
{
    // Filtered before the cut, so the 64-character limit counts only the characters kept.
    const wxString number = FilterAlnum(customerNumber).Left(kMaxCustomerNumberLength);
    return number.empty() ? wxString() : L"CorvaneTraceLog_" + number + L".txt";
}

wxString GetWanIPText(const TraceHostFacts& host)
{
    const bool v4 = bIsUsableAddress(host.gszWanIPv4), v6 = bIsUsableAddress(host.gszWanIPv6);
    if (v4 && v6) return host.gszWanIPv4 + L" " + host.gszWanIPv6;
    if (v4) return host.gszWanIPv4;
    if (v6) return host.gszWanIPv6;
    return L"error";
}

wxString GetSaveType(const TraceRunResults& r, const TraceHostFacts& host)
{
    const std::string target = r.m_szTargetHost.utf8_string();
    const bool ok4 = r.m_iIfReportOKIPv4 == 1, ok6 = r.m_iIfReportOKIPv6 == 1;
    // An address-literal target is decided by its own family alone, before the WAN addresses are
    // looked at.
    if (bIsIPv4Address(target.c_str())) return ok4 ? L"IPv4_test" : L"fail_test_IPv4";
    if (bIsIPv6Address(target.c_str())) return ok6 ? L"IPv6_test" : L"fail_test_IPv6";
    const bool v4 = bIsUsableAddress(host.gszWanIPv4), v6 = bIsUsableAddress(host.gszWanIPv6);
    // Dual stack counts as a success when either family's report is OK.
    if (v4 && v6) return ok4 || ok6 ? L"domain_dualstack" : L"fail_test_domain_dualstack";
    if (v4) return ok4 ? L"domain_IPv4" : L"fail_test_domain_IPv4";
    if (v6) return ok6 ? L"domain_IPv6" : L"fail_test_domain_IPv6";
    return L"error";
}

std::string TraceLogBytes(const TraceRunResults& results, const TraceHostFacts& host,
                          const wxString& customerNumber, const wxString& saveType)
{
    wxString text = UserSection(customerNumber, host);
    // A dual-stack type adds both sections; a type naming one family adds only that family's
    // section.
    if (saveType.Contains(L"IPv4") || saveType.Contains(L"dualstack")) text += FamilySection(Family::IPv4, results);
    if (saveType.Contains(L"IPv6") || saveType.Contains(L"dualstack")) text += FamilySection(Family::IPv6, results);
    // The file is the one a text-mode write on the subscriber's system gives.
    text.Replace(L"\n", L"\r\n");
    return ZUMO::CodePage::ToAnsi(text);
}

AppendStatus AppendToFile(const wxString& path, const std::string& bytes)
{
    // Only a regular file of that name: a symbolic link is not followed (the
    // report would land in its target), and the open does not wait for a
    // reader of a FIFO (the GUI thread would hang on it). Blocking again
    // once it is known to be a file.
    const int fd = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return AppendStatus::OpenFailed;
    struct stat before {};
    // The flags are read first so that only O_NONBLOCK is cleared and O_APPEND and the rest are
    // kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return AppendStatus::OpenFailed;
    }
    bool ok = true;
    std::size_t done = 0;
    // write may take fewer bytes than asked; the loop resumes from done until all bytes are
    // written.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 also counts as a failure, so the loop cannot spin without progress.
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!ok) {
        // Back to the old length; should that fail too, the save is still
        // reported as failed.
        [[maybe_unused]] const int rc = ::ftruncate(fd, before.st_size);
    }
    // A failed close turns a complete write into WriteFailed; the file is not truncated in that
    // case.
    if (::close(fd) != 0) ok = false;
    return ok ? AppendStatus::Written : AppendStatus::WriteFailed;
}

SaveOutcome SaveTraceLog(const wxString& customerNumber, const TraceRunResults& results,
                         const TraceHostFacts& host, const wxString& folder)
{
    auto fail = [](const wchar_t* message) { return SaveOutcome{false, L"錯誤", message}; };
    const wxString name = TraceLogFileName(customerNumber);
    if (name.empty()) return fail(L"未輸入QX/專線號碼，儲存失敗");
    const wxString type = GetSaveType(results, host);
    if (type.Contains(L"error")) return fail(L"無法辨別儲存類別，儲存失敗");
    // A folder "out" or "out/" both give "out/<name>".
    const wxString path = folder.empty() ? name : folder + (folder.EndsWith(L"/") ? L"" : L"/") + name;
    // The bytes are built only after the name and type checks pass.
    switch (AppendToFile(path, TraceLogBytes(results, host, customerNumber, type))) {
    case AppendStatus::OpenFailed: return fail(L"無法開啟儲存檔案，儲存失敗");
    case AppendStatus::WriteFailed: return fail(L"寫入儲存檔案失敗，儲存失敗");
    case AppendStatus::Written: break;
    }
    return SaveOutcome{true, L"資訊", L"儲存成功"};
}

} // namespace ZUMO::Trace
