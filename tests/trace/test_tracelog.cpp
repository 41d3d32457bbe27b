// The saved text report: the customer number, which sections a run saves,
// the file's bytes, and the append that tells a failed write.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "trace/tracelog.h"
#include "trace/tracereport.h"
#include "trace_fixture.h"

using namespace ZUMO::Trace;

namespace {

// The fixed run after both uploads succeeded.
TraceRunResults UploadedRun()
{
    // Both report bodies are built before the uploads are marked done, so the stored rows hold the
    // reported values: kDualStackReport shows a silent hop's minimum as -1, not 99999.
    TraceRunResults r = velmora_test::FixedTraceRun();
    const TraceHostFacts host = velmora_test::FixedTraceHost();
    TraceReportBody(Family::IPv4, r, host);
    TraceReportBody(Family::IPv6, r, host);
    // These outcomes and sequence numbers are what the saved sections print under [測試序號] as 123
    // and 124.
    r.m_iIfReportOKIPv4 = r.m_iIfReportOKIPv6 = 1;
    r.m_szResultSeqIPv4 = L"123";
    r.m_szResultSeqIPv6 = L"124";
    return r;
}

std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    // The file is read in binary, so CR LF pairs come back unchanged; a missing file reads as an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempFolder {
public:
    // mkdtemp fills in the XXXXXX suffix in place, which is why it gets name.data(); on failure
    // m_path stays empty, and every test asserts this before it uses the folder.
    TempFolder()
    {
        std::string name = (std::filesystem::temp_directory_path() / "velmora-tracelog-XXXXXX").string();
        if (::mkdtemp(name.data())) m_path = name;
    }
    ~TempFolder()
    {
        // The error_code overload keeps a failed removal from throwing in the destructor.
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }
    // The save functions take the folder as wide text, so the path is converted from UTF-8.
    wxString Text() const { return wxString::FromUTF8(m_path.string()); }

private:
    std::filesystem::path m_path;
};

// This is the decoded report with LF line ends; the test turns them into CR LF before it compares.
// The "?" after 12 stands for the typed emoji, which code page 950 cannot encode, and address
// lists end with two spaces.
const wchar_t kDualStackReport[] =
        L"【用戶資訊】\n"
        L"\n"
        L"[QX/專線號碼]\n"
        L"QX-測試 12?\n"
        L"\n"
        L"[WAN IP/IPv6資訊]\n"
        L"192.0.2.100 2001:db8::100\n"
        L"\n"
        L"[本機電腦IP]\n"
        L"192.0.2.50  2001:db8::50  \n"
        L"\n"
        L"【IPv4測試結果】\n"
        L"\n"
        L"[測試序號]\n"
        L"123\n"
        L"\n"
        L"[目標網址或IPv4]\n"
        L"trace.example\n"
        L"\n"
        L"[用戶DNS設定]\n"
        L"192.0.2.53  198.51.100.53  \n"
        L"\n"
        L"[DNS測試]\n"
        L"DNS伺服器          查詢結果\n"
        L"192.0.2.53      2001:db8::80  192.0.2.80  \n"
        L"198.51.100.53   192.0.2.80  \n"
        L"\n"
        L"[目標網路診斷]\n"
        L"IP               Loss%  Sent  Recv   Min   Avg   Max  Last\n"
        L"192.0.2.1           30    10     7     5    11    30    12\n"
        L"192.0.2.80          33     3     2     8     9    10    10\n"
        L"198.51.100.9       100     3     0    -1    -1    -1    -1\n"
        L"\n"
        L"[連外連接埠]\n"
        L"192.0.2.7:80\n"
        L"10.127.0.1:443\n"
        L"\n"
        L"【IPv6測試結果】\n"
        L"\n"
        L"[測試序號]\n"
        L"124\n"
        L"\n"
        L"[目標網址或IPv6]\n"
        L"trace.example\n"
        L"\n"
        L"[用戶DNS設定]\n"
        L"2001:db8::53  \n"
        L"\n"
        L"[DNS測試]\n"
        L"DNS伺服器                                  查詢結果\n"
        L"2001:db8::53                            2001:db8::80  \n"
        L"\n"
        L"[目標網路診斷]\n"
        L"IP                                       Loss%  Sent  Recv   Min   Avg   Max  Last\n"
        L"2001:db8::1                                  0     4     4    20    22    25    21\n"
        L"2001:db8::80                                50     2     1    30    30    30    -1\n"
        L"\n"
        L"[連外連接埠]\n"
        L"[2001:db8::5]:443\n"
        L"\n";

} // namespace

TEST(TraceLogName, OnlyAsciiLettersAndDigitsCapped)
{
    struct Case {
        const wchar_t* typed;
        const wchar_t* name;
    };
    // Only ASCII letters and digits of the typed number survive; when none survive, the name is
    // empty rather than the bare prefix and extension.
    const Case cases[] = {
        {L"QX-1234 56", L"CorvaneTraceLog_QX123456.txt"},
        {L"ab/../cd", L"CorvaneTraceLog_abcd.txt"},  // no path can be typed in
        {L"１２３", L""},                             // full-width digits are not ASCII
        {L" - ", L""},
        {L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(TraceLogFileName(c.typed), c.name) << wxString(c.typed).utf8_string();
    EXPECT_EQ(FilterAlnum(L"Q-測1 x"), L"Q1x");
    const wxString longNumber(200, 'A');
    // A long number is cut to kMaxCustomerNumberLength characters after filtering, so 200 letters
    // give a name of exactly that many.
    EXPECT_EQ(TraceLogFileName(longNumber), L"CorvaneTraceLog_" + wxString(kMaxCustomerNumberLength, 'A') + L".txt");
}

TEST(TraceLogType, ByTargetKindWanAddressesAndOutcomes)
{
    struct Case {
        const char* target;
        const char* wan4;
        const char* wan6;
        int ok4, ok6;
        const char* type;
        const char* wanText;
    };
    // The type depends on whether the target is an IPv4 address, an IPv6 address or a name, on
    // which WAN addresses exist ("null" and "" both count as none), and on the outcomes. In these
    // cases fail_test_ is added when no family the type covers has outcome 1: dual stack with 0
    // and 1 passes, with 0 and 0 it fails. With no WAN address, the type and the WAN text are both
    // "error".
    const Case cases[] = {
        {"192.0.2.80", "192.0.2.100", "2001:db8::100", 1, -1, "IPv4_test", "192.0.2.100 2001:db8::100"},
        {"192.0.2.80", "192.0.2.100", "2001:db8::100", 0, 1, "fail_test_IPv4", "192.0.2.100 2001:db8::100"},
        {"2001:db8::80", "null", "2001:db8::100", -1, 1, "IPv6_test", "2001:db8::100"},
        {"2001:db8::80", "null", "2001:db8::100", 1, 0, "fail_test_IPv6", "2001:db8::100"},
        {"trace.example", "192.0.2.100", "2001:db8::100", 0, 1, "domain_dualstack", "192.0.2.100 2001:db8::100"},
        {"trace.example", "192.0.2.100", "2001:db8::100", 0, 0, "fail_test_domain_dualstack",
         "192.0.2.100 2001:db8::100"},
        {"trace.example", "192.0.2.100", "", 1, -1, "domain_IPv4", "192.0.2.100"},
        {"trace.example", "192.0.2.100", "", -1, -1, "fail_test_domain_IPv4", "192.0.2.100"},
        {"trace.example", "", "2001:db8::100", -1, 1, "domain_IPv6", "2001:db8::100"},
        {"trace.example", "null", "2001:db8::100", 1, 0, "fail_test_domain_IPv6", "2001:db8::100"},
        {"trace.example", "null", "", 1, 1, "error", "error"},
    };
    for (const Case& c : cases) {
        // Default results and host facts, so only the target, the outcomes and the WAN addresses
        // differ between cases.
        TraceRunResults r;
        r.m_szTargetHost = c.target;
        r.m_iIfReportOKIPv4 = c.ok4;
        r.m_iIfReportOKIPv6 = c.ok6;
        TraceHostFacts host;
        host.gszWanIPv4 = c.wan4;
        host.gszWanIPv6 = c.wan6;
        EXPECT_EQ(GetSaveType(r, host), c.type) << c.target << " " << c.wan4 << " " << c.wan6;
        EXPECT_EQ(GetWanIPText(host), c.wanText) << c.wan4 << " " << c.wan6;
    }
}

TEST(TraceLogBytes, DualStackReportInCodePage950WithCrLf)
{
    // The typed number mixes CJK characters, which code page 950 holds, with an emoji, which it
    // does not.
    const std::string bytes = TraceLogBytes(UploadedRun(), velmora_test::FixedTraceHost(),
                                            L"QX-測試 12\U0001F600", L"domain_dualstack");
    // "【用戶資訊】" in code page 950, then a CR LF pair.
    EXPECT_EQ(bytes.substr(0, 14), std::string("\xa1\x69\xa5\xce\xa4\xe1\xb8\xea\xb0\x54\xa1\x6a\r\n", 14));
    EXPECT_NE(bytes.find("QX-\xb4\xfa\xb8\xd5 12?\r\n"), std::string::npos);  // as typed; "?" for what 950 lacks
    // Every LF must follow a CR, so no line escapes the conversion to CR LF.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
        }
    }
    wxString expect(kDualStackReport);
    expect.Replace(L"\n", L"\r\n");
    // Decoding the bytes back and comparing them with the expected text, LF turned into CR LF,
    // checks the whole report at once.
    EXPECT_EQ(ZUMO::CodePage::FromAnsi(bytes), expect);
}

TEST(TraceLogBytes, SectionsByTypeAndValuesAsStoredBeforeAnyUpload)
{
    const TraceHostFacts host = velmora_test::FixedTraceHost();
    // No report body is built here, so the table keeps its raw values as stored.
    TraceRunResults failed = velmora_test::FixedTraceRun();
    failed.m_szTargetHost = L"192.0.2.80";
    failed.m_iIfReportOKIPv4 = 0;
    ASSERT_EQ(GetSaveType(failed, host), "fail_test_IPv4");
    const wxString text = ZUMO::CodePage::FromAnsi(TraceLogBytes(failed, host, L"Q1", GetSaveType(failed, host)));
    // With no upload the sequence number is empty, which leaves a blank line under [測試序號]; the
    // target section shows the target as stored.
    EXPECT_NE(text.find(L"【IPv4測試結果】\r\n\r\n[測試序號]\r\n\r\n\r\n[目標網址或IPv4]\r\n192.0.2.80\r\n"),
              wxString::npos);
    // An IPv4-only type leaves out the whole IPv6 section.
    EXPECT_EQ(text.find(L"【IPv6測試結果】"), wxString::npos);
    // No report built the loss yet: -1, and 99999 for a silent hop's minimum.
    EXPECT_NE(text.find(L"198.51.100.9        -1     3     0 99999    -1    -1    -1\r\n"), wxString::npos);

    // A name on a dual-stack line saves the IPv6 section even with no IPv6 rows.
    TraceRunResults noV6 = velmora_test::FixedTraceRun();
    noV6.m_MTRStatV6 = MTRStatTable{};
    const wxString both = ZUMO::CodePage::FromAnsi(TraceLogBytes(noV6, host, L"Q1", L"fail_test_domain_dualstack"));
    EXPECT_NE(both.find(L"【IPv4測試結果】"), wxString::npos);
    // Only the IPv6 grid has this wider header, so the match proves that the empty IPv6 grid is
    // just its header, followed by the ports section.
    EXPECT_NE(both.find(L"[目標網路診斷]\r\nIP                                       Loss%  Sent  Recv   Min   Avg   "
                        L"Max  Last\r\n\r\n[連外連接埠]\r\n"),
              wxString::npos);
}

TEST(TraceLogSave, RefusalsLeaveNoFileTwoSavesAppendTwoReports)
{
    TempFolder dir;
    ASSERT_FALSE(dir.Path().empty());
    const TraceRunResults run = UploadedRun();
    const TraceHostFacts host = velmora_test::FixedTraceHost();
    TraceHostFacts noWan = host;
    noWan.gszWanIPv4 = L"null";
    noWan.gszWanIPv6 = L"";

    struct Case {
        const wchar_t* number;
        const TraceHostFacts* facts;
        const wchar_t* message;
    };
    // The refusals are an empty number, a number with no ASCII letter or digit, and a host with no
    // WAN address, which gives the "error" type. Each returns an error caption and a message, and
    // the folder must stay empty afterwards.
    const Case refusals[] = {
        {L"", &host, L"未輸入QX/專線號碼，儲存失敗"},
        {L"-- --", &host, L"未輸入QX/專線號碼，儲存失敗"},
        {L"QX12", &noWan, L"無法辨別儲存類別，儲存失敗"},
    };
    for (const Case& c : refusals) {
        const SaveOutcome o = SaveTraceLog(c.number, run, *c.facts, dir.Text());
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.caption, L"錯誤");
        EXPECT_EQ(o.message, c.message);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

    // A folder that does not exist fails when the file is opened, with its own message.
    const SaveOutcome missing = SaveTraceLog(L"QX12", run, host, dir.Text() + L"/no-such-folder");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, L"無法開啟儲存檔案，儲存失敗");

    // Saving twice under one name appends, so the file ends up holding the report bytes twice.
    for (int i = 0; i < 2; ++i) {
        const SaveOutcome o = SaveTraceLog(L"QX-12", run, host, dir.Text());
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.caption, L"資訊");
        EXPECT_EQ(o.message, L"儲存成功");
    }
    // "QX-12" filters to QX12, which is the file name read below.
    const std::string one = TraceLogBytes(run, host, L"QX-12", L"domain_dualstack");
    EXPECT_EQ(ReadFile(dir.Path() / "CorvaneTraceLog_QX12.txt"), one + one);
}

// Whatever lies in the file's place that is not a regular file is not
// opened: a link's target stays as it was (or is not made), a FIFO neither
// holds up the save nor receives the report, with or without a reader.
TEST(TraceLogSave, OnlyARegularFileIsOpened)
{
    TempFolder dir;
    ASSERT_FALSE(dir.Path().empty());
    const TraceRunResults run = UploadedRun();
    const TraceHostFacts host = velmora_test::FixedTraceHost();
    const std::filesystem::path file = dir.Path() / "CorvaneTraceLog_QX12.txt";
    const std::filesystem::path target = dir.Path() / "elsewhere.txt";
    std::error_code ec;

    enum class Kind { Link, DanglingLink, Fifo, FifoWithReader };
    // Each kind is set up fresh in the file's place. The target is removed first, so the
    // dangling-link check means the save created nothing.
    for (Kind kind : {Kind::Link, Kind::DanglingLink, Kind::Fifo, Kind::FifoWithReader}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::filesystem::remove(file, ec);
        std::filesystem::remove(target, ec);
        int reader = -1;
        if (kind == Kind::Link || kind == Kind::DanglingLink) {
            if (kind == Kind::Link) std::ofstream(target, std::ios::binary) << "kept\n";
            std::filesystem::create_symlink(target, file);
        } else {
            // With no reader, a plain open of a FIFO for writing would block. With a non-blocking
            // reader, a write would go through. Both cases check that the save refuses before it
            // writes.
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            if (kind == Kind::FifoWithReader) ASSERT_GE(reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK), 0);
        }
        // On a worker, so a save that blocks fails the test instead of hanging it.
        std::future<SaveOutcome> saved =
            std::async(std::launch::async, [&] { return SaveTraceLog(L"QX-12", run, host, dir.Text()); });
        // If the save is stuck, opening a reader frees a blocked FIFO open, so the worker can
        // finish and get() can return.
        if (saved.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the save blocks";
            const int release = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
            saved.wait();
            if (release >= 0) ::close(release);
        }
        const SaveOutcome o = saved.get();
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.caption, L"錯誤");
        EXPECT_EQ(o.message, L"無法開啟儲存檔案，儲存失敗");
        if (kind == Kind::Link) EXPECT_EQ(ReadFile(target), "kept\n");
        if (kind == Kind::DanglingLink) EXPECT_FALSE(std::filesystem::exists(target));
        if (reader >= 0) {
            char byte = 0;
            // Nothing was written, so a non-blocking read gives 0 or an error, never a byte.
            EXPECT_LE(::read(reader, &byte, 1), 0); // nothing came through
            ::close(reader);
        }
    }
    // A device is no file either.
    EXPECT_EQ(AppendToFile(L"/dev/full", "report\r\n"), AppendStatus::OpenFailed);
}

TEST(TraceLogSave, AFailedWriteIsAFailureAndLeavesTheFileAsItWas)
{
    // A file-size limit stops the write part way: the half report goes again.
    TempFolder dir;
    ASSERT_FALSE(dir.Path().empty());
    const std::filesystem::path file = dir.Path() / "CorvaneTraceLog_Q1.txt";
    const wxString path = wxString::FromUTF8(file.string());
    // The first append creates the file; its content must survive the failed write.
    ASSERT_EQ(AppendToFile(path, "first\r\n"), AppendStatus::Written);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // While SIGXFSZ is ignored, going past the size limit makes write return an error instead of
    // ending the process.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit drops, to 100 bytes, so the 500-byte append stops part way after the 7
    // bytes already there; the hard limit is left alone, which lets the old soft limit be
    // restored.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const AppendStatus status = AppendToFile(path, std::string(500, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(status, AppendStatus::WriteFailed);
    // None of the partly written bytes may remain: the file still holds only the first line.
    EXPECT_EQ(ReadFile(file), "first\r\n");
}
