#include "common/paramfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <wx/log.h>

#include "gCommon.h"
#include "platform/codepage.h"
#include "platform/versioninfo.h"
#include "velmora_settings.h"

namespace {
// The speed above which a second counts as implausible, kbit/s.
constexpr double kDefaultUpbound = 1200000.0;
} // namespace

namespace ZUMO {

const char kParameterFileName[] = "Corvane\xE6\xB8\xAC\xE9\x80\x9F\xE8\xBB\x9F\xE9\xAB\x94.par";

namespace {

// atoi's reading (leading blanks, a sign, digits, anything after ignored)
// without its undefined overflow: out-of-range values are clamped.
int ReadInt(const char* s)
{
    errno = 0;
    long long v = std::strtoll(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// A line as the reader takes it: at most this many bytes less one, the
// rest of a longer line read as the next one.
constexpr std::size_t kLineBytes = 256;

// A value is UTF-8 when it is valid UTF-8; else it is taken as code page
// 950, what a Traditional-Chinese Windows editor writes by default. Written
// into the member in place: its buffer is reused, no text is made per key.
void SetText(wxString& target, const char* s)
{
    // wxString::FromUTF8's own conversion; a value fits a line.
    wchar_t wide[kLineBytes];
    const std::size_t n = wxMBConvUTF8().ToWChar(wide, kLineBytes, s);
    if (n != wxCONV_FAILED && n > 1)
        target.assign(wide, n - 1);
    else if (*s)
        target = CodePage::FromAnsi(s);
    else
        target.clear();
}

// The numbers of a pair value: fields between ",", empty ones skipped.
int SplitPair(char* value, const char* out[2])
{
    int n = 0;
    char* save = nullptr;
    for (char* t = strtok_r(value, ",", &save); t && n < 2; t = strtok_r(nullptr, ",", &save)) out[n++] = t;
    return n;
}

void LogSecretSet(const wchar_t* name)
{
    vSavelog(wxString(L"完成讀取參數") + name + L"=******");
}

// The lines of a file as fgets gives them into a buffer of kLineBytes.
struct FileLines {
    FILE* file;
    bool Next(char* line) { return std::fgets(line, kLineBytes, file) != nullptr; }
};

// The same cut of bytes held in memory: up to and with a line end, at most
// kLineBytes - 1 bytes, zero bytes taken as they are.
struct MemoryLines {
    const char* at;
    const char* end;
    bool Next(char* line)
    {
        if (at == end) return false;
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - at), kLineBytes - 1);
        if (const void* nl = std::memchr(at, '\n', n)) n = static_cast<std::size_t>(static_cast<const char*>(nl) - at) + 1;
        std::memcpy(line, at, n);
        line[n] = '\0';
        at += n;
        return true;
    }
};

template <class Lines>
void ReadParameters(Lines lines)
{
    gCommon& g = *gpCom;
    // Most lines of the reader's log are formatted: with the log off they
    // are not built at all.
    const bool log = wxLog::IsEnabled();
    bool upboundRead = false;
    bool first = true;
    char line[kLineBytes];
    while (lines.Next(line)) {
        // A Windows editor's UTF-8 mark would make the first key unknown.
        if (first && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0)
            std::memmove(line, line + 3, std::strlen(line + 3) + 1);
        first = false;
        // A file written on Windows reads the same: CR goes (a line without
        // one is left as it is).
        if (char* w = std::strchr(line, '\r')) {
            for (char* r = w; *r; ++r)
                if (*r != '\r') *w++ = *r;
            *w = '\0';
        }

        char* save = nullptr;
        char* key = strtok_r(line, " \t\n", &save);
        if (!key || key[0] == '/') continue;
        char* value = strtok_r(nullptr, " \t\n", &save);
        if (!value) continue;
        // Compared by length first: most lines match one key at most.
        const std::string_view name(key);

        if (name == "AutoTest") {
            if (std::strcmp(value, "Y") != 0 && std::strcmp(value, "y") != 0) return;
            g.gbAutoTest = true;
        } else if (name == "IPv6_Enable") {
            SetText(g.gszIpv6_Enable, value);
            if (log) vSavelog(L"完成讀取參數IPv6_Enable=" + g.gszIpv6_Enable);
        } else if (name == "FtpServer") {
            SetText(g.gszFtpServer, value);
            if (log) vSavelog(L"完成讀取參數FtpServer=" + g.gszFtpServer);
        } else if (name == "FtpUser") {
            SetText(g.gszFtpUser, value);
            if (log) vSavelog(L"完成讀取參數FtpUser=" + g.gszFtpUser);
        } else if (name == "FtpPassword") {
            SetText(g.gszFtpPassword, value);
            if (log) LogSecretSet(L"FtpPassword");
        } else if (name == "UploadPath") {
            SetText(g.gszUl_path, value);
            if (log) vSavelog(L"完成讀取參數UploadPath=" + g.gszUl_path);
        } else if (name == "DownloadFile") {
            SetText(g.gszDl_path, value);
            if (log) vSavelog(L"完成讀取參數DownloadFile=" + g.gszDl_path);
        } else if (name == "Test_upbound") {
            g.gfTest_upbound = ReadInt(value);
            upboundRead = true;
            if (log) vSavelog(wxString::Format(L"完成讀取參數Test_upbound=%.0f", g.gfTest_upbound));
        } else if (name == "TestSec" || name == "Session" ||
                   name == "Buffersize") {
            const char* nums[2] = {nullptr, nullptr};
            const int n = SplitPair(value, nums);
            for (int i = 0; i < n; ++i) {
                const int v = ReadInt(nums[i]);
                const wchar_t* dir = i == 0 ? L"upload" : L"download";
                if (key[0] == 'T') {
                    (i == 0 ? g.giUl_duration : g.giDl_duration) = v;
                    // Seconds are unsigned 32-bit on the system this mirrors.
                    if (log)
                        vSavelog(wxString::Format(L"完成讀取參數%s TestSec=%lu", dir,
                                                  static_cast<unsigned long>(static_cast<std::uint32_t>(v))));
                } else if (key[0] == 'S') {
                    int& sessions = i == 0 ? g.giUL_session : g.giDL_session;
                    // The clamp's text is made only when it is needed.
                    sessions = v <= kMaxFtpSessions ? v : ClampFtpSessions(v, wxString(dir) + L" Session");
                    if (log)
                        vSavelog(wxString::Format(L"完成讀取參數%s Session=%ld", dir, static_cast<long>(sessions)));
                } else {
                    (i == 0 ? g.giUL_Buffersize : g.giDL_Buffersize) = v;
                    if (log)
                        vSavelog(wxString::Format(L"完成讀取參數%s Buffersize=%ld", dir, static_cast<long>(v)));
                }
            }
        }
    }
    // The automatic test asks the service nothing, so without a bound of the
    // file's own the bound would stay 0 and fail every second of every run.
    if (g.gbAutoTest && !upboundRead) g.gfTest_upbound = kDefaultUpbound;
}

} // namespace

int ClampFtpSessions(int count, const wxString& what)
{
    if (count <= kMaxFtpSessions) return count;
    if (wxLog::IsEnabled()) vSavelog(wxString::Format(L"%s=%d exceeds %d, clamped", what, count, kMaxFtpSessions));
    return kMaxFtpSessions;
}

void ReadParameterFile(const std::string& path)
{
    if (!gpCom) return;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (file) ReadParameters(FileLines{file.get()});
}

void ReadParameterText(const std::string& bytes)
{
    if (!gpCom || bytes.empty()) return;
    ReadParameters(MemoryLines{bytes.data(), bytes.data() + bytes.size()});
}

} // namespace ZUMO

void vReadParameterFile()
{
    std::string exe = ZUMO::Platform::OwnExecutablePath();
    const auto slash = exe.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    ZUMO::ReadParameterFile(folder + "/" + ZUMO::kParameterFileName);
}

namespace {

// A whole decimal integer (optional sign), or nothing.
bool WholeNumber(const wxString& text, long long& out)
{
    const std::string s = text.utf8_string();
    if (s.empty()) return false;
    std::size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return false;
    for (std::size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return false;
    errno = 0;
    out = std::strtoll(s.c_str(), nullptr, 10);
    return errno == 0;
}

} // namespace

void vSetBufferByUserRate(wxWindow*, const wxString& rate)
{
    if (!gpCom) return;
    ZUMO::gCommon& g = *gpCom;
    const std::vector<wxString> parts = SplitString(rate, L",");
    if (parts.empty()) {
        g.giUL_Buffersize = 0;
        g.giDL_Buffersize = 0;
        return;
    }
    long long d = 0, u = 0;
    if (!WholeNumber(parts[0], d)) d = 0;
    const bool hasU = parts.size() >= 2 && WholeNumber(parts[1], u);
    if (d < 0 || (hasU && u < 0)) return;

    if (!hasU || u == 0) {
        g.giUL_Buffersize = 32768;
    } else if (u <= 640) {
        g.giUL_session = 1;
        g.giUL_Buffersize = 8192;
    } else if (u <= 20480) {
        g.giUL_Buffersize = 32768;
    } else {
        g.giUL_Buffersize = 131072;
    }

    if (d == 0) {
        g.giDL_Buffersize = 131072;
    } else if (d <= 1024) {
        g.giDL_session = 1;
        g.giDL_Buffersize = 4096;
    } else if (d <= 8192) {
        g.giDL_session = 1;
        g.giDL_Buffersize = 16384;
    } else if (d <= 102400) {
        g.giDL_Buffersize = 131072;
    } else {
        g.giDL_Buffersize = 262144;
    }
}

void vSetDefaultTest(wxWindow* window)
{
    if (!gpCom) return;
    ZUMO::gCommon& g = *gpCom;
    vSavelog(L"Default Test");
    g.gszFtpServer = wxString::FromUTF8(ZUMO::Settings::kFtpHost);
    g.gszFtpUser = wxString::FromUTF8(ZUMO::Settings::kFtpUser);
    g.gszFtpPassword = wxString::FromUTF8(ZUMO::Settings::kFtpPassword);
    g.giUl_duration = 15;
    g.giDl_duration = 10;
    g.giUL_session = 1;
    g.giDL_session = 3;
    g.gfTest_upbound = kDefaultUpbound;
    // An average still at its start value (-1.0) is not above 60.
    const bool slow = g.gICMPinfo.Result(false).fAvgRTT > 60.0f || g.gICMPinfo.Result(true).fAvgRTT > 60.0f;
    g.gszUser_rate = slow ? L"1024,64" : L"12288,4096";
    vSetBufferByUserRate(window, g.gszUser_rate);
    g.gszDl_path = L"/test_2048m.zip";
    g.gszUl_path = L"/uploads";
    g.gszHotFix = L"KB2675785";
    g.gszExe = L"NLClient,NLClientApp,cFosSpeed,PPSAP,Foxy,uTorrent";
}
