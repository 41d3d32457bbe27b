/*
 * Exercises the text helpers of gCommon: splitting, key-value parsing and lookup, trimming,
 * address checks, letter-pair decoding, presence lists and vSavelog's path through wxLog. Most
 * tests are tables whose input is echoed as UTF-8 on failure. The presence test swaps the global
 * gpCom for a local gCommon and then restores it. The log tests install a capturing wxLog target
 * through ScopedCapture, which puts the previous target and level back at scope end.
 */
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "gCommon.h"

namespace {

// Builds the expected vector of wxString from wide literals, so EXPECT_EQ can compare piece by
// piece.
std::vector<wxString> V(std::initializer_list<const wchar_t*> items)
{
    std::vector<wxString> v;
    for (const wchar_t* s : items) v.emplace_back(s);
    return v;
}

} // namespace

TEST(SplitString, CutsAtEveryDelimiterKeepingEmptyPieces)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* delim;
        std::vector<wxString> want;
    };
    // Empty text yields no pieces rather than one empty piece. Every delimiter cuts, so a trailing
    // one leaves an empty last piece. A long delimiter is matched left to right without overlap:
    // "a:::b" cuts at the first "::", leaving ":b".
    const Case cases[] = {
        {L"", L",", {}},
        {L"a", L",", V({L"a"})},
        {L"a,b", L",", V({L"a", L"b"})},
        {L"a,b,", L",", V({L"a", L"b", L""})},
        {L",a", L",", V({L"", L"a"})},
        {L"a,,b", L",", V({L"a", L"", L"b"})},
        {L",", L",", V({L"", L""})},
        {L"a::b:c", L"::", V({L"a", L"b:c"})},
        {L"a:::b", L"::", V({L"a", L":b"})},
        {L"測速,軟體", L",", V({L"測速", L"軟體"})},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.delim), c.want) << wxString(c.text).utf8_str();
}

TEST(ParseKeyValues, ItemsKeysAndValues)
{
    struct Case {
        const wchar_t* text;
        std::vector<std::pair<wxString, wxString>> want;
    };
    // Items are cut at ';' and each at its first '=' only. Items without '=' are dropped, and
    // nothing is trimmed. A repeated key gets its values joined, so "k=1;k=2" gives "12". Keys are
    // case-sensitive, and iteration sorts them, so "K" comes before "k".
    const Case cases[] = {
        {L"", {}},
        {L"no equals;at all", {}},
        {L"a=1;;b=", {{L"a", L"1"}, {L"b", L""}}},
        {L"code=x=y==;", {{L"code", L"x=y=="}}},
        {L"=v", {{L"", L"v"}}},
        {L"k=1;k=2", {{L"k", L"12"}}},
        {L" k = v ", {{L" k ", L" v "}}},
        {L"K=1;k=2", {{L"K", L"1"}, {L"k", L"2"}}},
        {L"agreement=條款%20;x=", {{L"agreement", L"條款%20"}, {L"x", L""}}},
    };
    for (const Case& c : cases) {
        const KeyValueMap m = ParseKeyValues(c.text);
        // Copied into a vector of pairs so that both the contents and the iteration order are
        // compared.
        std::vector<std::pair<wxString, wxString>> got(m.begin(), m.end());
        EXPECT_EQ(got, c.want) << wxString(c.text).utf8_str();
    }
}

TEST(ParseKeyValues, MapValueOrEmptyAndUtf16KeyOrder)
{
    KeyValueMap m = ParseKeyValues(L"IPv4=192.0.2.1;IPv6=2001:db8::1");
    EXPECT_EQ(MapValueOrEmpty(m, L"IPv6"), L"2001:db8::1");
    EXPECT_EQ(MapValueOrEmpty(m, L"ipv6"), L"");
    EXPECT_EQ(MapValueOrEmpty(m, L"missing"), L"");

    // In UTF-16 a character beyond U+FFFF (a surrogate pair, D800..) sorts
    // before U+E000..U+FFFF, unlike in the UTF-32 that wxString holds.
    KeyValueMap order;
    // The expected order z, U+1F600, U+FF21 holds only if keys compare by UTF-16 units: U+1F600's
    // lead unit D83D is below FF21.
    order[wxString(L"\U0001F600")] = L"emoji";
    order[wxString(L"\uFF21")] = L"fullwidth";
    order[wxString(L"z")] = L"ascii";
    std::vector<wxString> values;
    for (const auto& kv : order) values.push_back(kv.second);
    EXPECT_EQ(values, V({L"ascii", L"emoji", L"fullwidth"}));
}

TEST(TrimBlank, RemovesOnlyOuterSpaces)
{
    // Only ASCII spaces are stripped. Tabs and the ideographic space U+3000 stay, so " \ta "
    // becomes "\ta".
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"", L""},          {L"   ", L""},         {L"  a b  ", L"a b"},
        {L"\ta\t", L"\ta\t"}, {L" \ta ", L"\ta"},   {L"x", L"x"},
        {L"\u3000a\u3000", L"\u3000a\u3000"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(ZUMO::TrimBlank(in), want) << wxString(in).utf8_str();
}

TEST(AddressTests, AcceptWhatInetPtonAccepts)
{
    struct Case {
        const char* text;
        bool v4, v6;
    };
    // A null pointer is false for both families. Leading spaces and zone suffixes are refused, and
    // an IPv4-mapped form counts as IPv6 only.
    const Case cases[] = {
        {nullptr, false, false},
        {"", false, false},
        {"192.0.2.1", true, false},
        {"192.0.2.256", false, false},
        {"192.0.2", false, false},
        {" 192.0.2.1", false, false},
        {"2001:db8::1", false, true},
        {"::", false, true},
        {"::ffff:192.0.2.1", false, true},
        {"2001:db8::1%eth0", false, false},
        {"2001:db8:::1", false, false},
        {"null", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bIsIPv4Address(c.text), c.v4) << (c.text ? c.text : "(null)");
        EXPECT_EQ(bIsIPv6Address(c.text), c.v6) << (c.text ? c.text : "(null)");
    }
}

TEST(DecodeLetterPairs, PairsToBytes)
{
    // Each pair of letters a–p makes one byte, the first letter giving the high nibble. "gb" is 6
    // and 1, which is 0x61, 'a'. "pp" is 0xFF.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"ea", "\x40"},
        {"gbgcgd", "abc"},
        {"aapp", std::string("\x00\xff", 2)},
        {"ea" "h", "\x40"},  // an odd last letter is dropped
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(DecodeLetterPairs(in), want) << in;
}

TEST(PresenceLists, HotFixAndExe)
{
    ZUMO::gCommon com;
    ZUMO::gCommon* saved = gpCom;
    // GetHotFixStatusList reads gszHotFixInstalled through gpCom, so a local object is installed
    // and the saved pointer is put back below.
    gpCom = &com;
    struct Case {
        const wchar_t* installed;
        const wchar_t* ids;
        const wchar_t* want;
    };
    // Each non-empty id becomes id:1 if the installed text contains it, case-sensitively, and id:0
    // otherwise. Empty ids are dropped. An empty installed list gives an empty result whatever the
    // ids.
    const Case cases[] = {
        {L"", L"KB1,KB2", L""},
        {L"KB100,KB200", L"", L""},
        {L"KB100,KB200", L"KB200,KB300", L"KB200:1,KB300:0"},
        {L"KB100,KB200", L",KB100,,", L"KB100:1"},
        {L"KB100", L"KB10", L"KB10:1"},  // substring search
        {L"KB100", L"kb100", L"kb100:0"},
    };
    for (const Case& c : cases) {
        com.gszHotFixInstalled = c.installed;
        EXPECT_EQ(GetHotFixStatusList(c.ids), c.want) << wxString(c.ids).utf8_str();
    }
    gpCom = nullptr;
    // With no gpCom the result is empty.
    EXPECT_EQ(GetHotFixStatusList(L"KB1"), L"");
    gpCom = saved;

    // The live process list holds this test program itself.
    EXPECT_EQ(GetExeStatusList(L"common_text_tests,,no-such-program-here"), L"common_text_tests:1,no-such-program-here:0");
    EXPECT_EQ(GetExeStatusList(L""), L"");
}

namespace {
struct Captured {
    wxLogLevel level;
    wxString msg;
    wxString file;
    int line;
    wxString func;
    wxThreadIdType thread;
    wxLongLong_t timestampMS;
};

class CaptureLog : public wxLog {
public:
    std::vector<Captured> records;

protected:
    // Keeps each record with its level and source fields instead of writing it anywhere.
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override
    {
        records.push_back({level, msg, info.filename, info.line, info.func, info.threadId, info.timestampMS});
    }
};

// Installs a capturing target for the scope of one test.
struct ScopedCapture {
    // log is declared before old, so it already exists when the constructor passes it to
    // SetActiveTarget. The destructor restores the previous target before deleting log, so wxLog
    // never holds a freed target.
    CaptureLog* log = new CaptureLog;
    wxLog* old;
    wxLogLevel oldLevel = wxLog::GetLogLevel();
    ScopedCapture() : old(wxLog::SetActiveTarget(log)) {}
    ~ScopedCapture()
    {
        wxLog::SetLogLevel(oldLevel);
        wxLog::SetActiveTarget(old);
        delete log;
    }
};
} // namespace

TEST(Savelog, WritesTheTextUnchangedAsOneMessageRecord)
{
    ScopedCapture cap;
    const wxLongLong_t before = wxGetUTCTimeMillis().GetValue();
    // Percent signs and %s/%d show the text is logged as-is, not used as a format string.
    vSavelog(L"[run_icmp] 100% done %s %d %% 測速");
    const wxLongLong_t after = wxGetUTCTimeMillis().GetValue();
    ASSERT_EQ(cap.log->records.size(), 1u);
    const Captured& r = cap.log->records[0];
    EXPECT_EQ(r.level, wxLOG_Message);
    EXPECT_EQ(r.msg, L"[run_icmp] 100% done %s %d %% 測速");
    // The recorded location is vSavelog's own line in gCommon, so moving that line changes these
    // two expectations.
    EXPECT_EQ(r.file, "include/gCommon");
    EXPECT_EQ(r.line, 621);
    EXPECT_EQ(r.func, "vSavelog");
    EXPECT_EQ(r.thread, wxThread::GetCurrentId());
    // The line carries the time it was written, not 00:00:00.
    EXPECT_GE(r.timestampMS, before);
    EXPECT_LE(r.timestampMS, after);
}

TEST(Savelog, NothingWhenDisabledOrBelowLevel)
{
    ScopedCapture cap;
    {
        // wxLogNull turns logging off for its scope. The later level of wxLOG_Warning filters out
        // a plain message, while wxLOG_Max lets it through.
        wxLogNull off;
        vSavelog(L"hidden");
    }
    wxLog::SetLogLevel(wxLOG_Warning);
    vSavelog(L"hidden too");
    wxLog::SetLogLevel(wxLOG_Max);
    vSavelog(L"shown");
    ASSERT_EQ(cap.log->records.size(), 1u);
    EXPECT_EQ(cap.log->records[0].msg, L"shown");
}

TEST(Savelog, WorkerRecordsWaitForTheMainThreadsFlush)
{
    ScopedCapture cap;
    wxThreadIdType worker = 0;
    std::thread t([&] {
        worker = wxThread::GetCurrentId();
        vSavelog(L"from a worker 50%");
    });
    t.join();
    // A record from a non-main thread is held until the main thread flushes. The record still
    // carries the worker's thread id.
    EXPECT_TRUE(cap.log->records.empty());
    wxLog::FlushActive();
    ASSERT_EQ(cap.log->records.size(), 1u);
    EXPECT_EQ(cap.log->records[0].msg, L"from a worker 50%");
    EXPECT_EQ(cap.log->records[0].thread, worker);
}
