/*
 * Carries the provider web service calls. A route of hosts, ports and exchange options is shared
 * under a mutex, and each call copies it. Query values are percent-encoded, and a GET whose body
 * is empty becomes that call's error tag. Other replies are decoded from UTF-8 and parsed into
 * gpCom by the getpara and trace parsers. QueryQ reads the WAN addresses that vGetUserWanIP
 * stores, so the second call and the trace-configuration call carry them only after that step has
 * run.
 */
#include <utility>

#include <cstdio>
#include <mutex>

#include "common/paramfile.h"
#include "common/workers.h"
#include "gCommon.h"
#include "net/descramble.h"
#include "net/isp.h"
#include "net/webservice.h"
#include "velmora_settings.h"

using boost::system::error_code;

namespace ZUMO::NET {
namespace detail {
namespace {
// Guards the route slot; CurrentRoute hands out copies, so a SetRoute during an exchange does not
// change the route that exchange already took.
std::mutex gRouteMutex;
WebRoute& RouteSlot()
{
    // Filled from DefaultRoute on first use; SetRoute later replaces it whole.
    static WebRoute route = DefaultRoute();
    return route;
}
} // namespace

WebRoute DefaultRoute()
{
    WebRoute r;
    r.webHost = ZUMO::Settings::kWebHost;
    r.echoHost = DecodeLetterPairs(ZUMO::Settings::kIpEchoHostEncoded);
    return r;
}

WebRoute CurrentRoute()
{
    std::lock_guard<std::mutex> lock(gRouteMutex);
    // The copy is taken while the lock is held.
    return RouteSlot();
}

void SetRoute(const WebRoute& route)
{
    std::lock_guard<std::mutex> lock(gRouteMutex);
    RouteSlot() = route;
}

} // namespace detail

wxString PercentEncode(const wxString& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    const wxScopedCharBuffer utf8 = value.utf8_str();
    wxString out;
    // Works on UTF-8 bytes, so one non-ASCII character becomes several escapes: "é" is C3 A9 and
    // goes out as "%C3%A9", and a space goes out as "%20".
    for (std::size_t i = 0; i < utf8.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8.data()[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            // High nibble, then low nibble: '&' (0x26) becomes "%26".
            out += static_cast<wchar_t>(kHex[c >> 4]);
            out += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    return out;
}

wxString QueryQ()
{
    // App_ver always comes first after '?'. Isp is added only when known, while both wan keys are
    // always sent, even as "&wan_ipv4=" with no value.
    wxString q = L"?App_ver=" + PercentEncode(gpCom->gszAppVersion);
    const wxString isp = gpCom->gszIsp.Get();
    if (!isp.empty()) q += L"&Isp=" + PercentEncode(isp);
    q += L"&wan_ipv4=" + PercentEncode(gpCom->gszWanIPv4.Get());
    q += L"&wan_ipv6=" + PercentEncode(gpCom->gszWanIPv6.Get());
    return q;
}

wxString AnswerText(const std::string& body)
{
    wxString out;
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    const std::size_t n = body.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            // The lead byte gives the number of continuation bytes: F0–F4 give 3, E0–EF give 2,
            // C2–DF give 1. Stray continuation bytes 80–BF and C0/C1 give 0, so each becomes one
            // U+FFFD.
            std::size_t need = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
            if (c >= 0xF5) need = 0;
            // Keeps the lead byte's payload bits: 3 of them for a four-byte form, 4 for three
            // bytes, 5 for two.
            std::uint32_t v = need == 3 ? c & 0x07 : need == 2 ? c & 0x0F : c & 0x1F;
            std::size_t k = 1;
            // Takes continuation bytes only while they have the 10xxxxxx form and lie inside the
            // body.
            for (; need && k <= need && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) v = (v << 6) | (p[i + k] & 0x3F);
            // k == need+1 means the sequence is whole. E2 82 AC gives v = 0x20AC and consumes all
            // three bytes; E0 80 80 is overlong (v = 0), so it also consumes three bytes but stays
            // U+FFFD.
            if (need && k == need + 1) {
                const bool overlong = (need == 2 && v < 0x800) || (need == 3 && v < 0x10000);
                if (!overlong && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = v;
                len = k;
            } else {
                // A cut-off sequence becomes one U+FFFD covering the bytes read so far. E2 82 41
                // gives U+FFFD and then 'A'.
                len = need ? k : 1;
            }
        }
        if (cp == 0x1E) cp = ';';
        else if (cp == 0x1F) cp = '=';
        out += wxUniChar(cp);
        i += len;
    }
    return out;
}

namespace {

std::string Narrow(const wxString& s) { return std::string(s.utf8_str()); }

wxString Get(const std::string& host, unsigned short port, const wxString& target, const char* tag,
             const std::atomic<bool>* cancel = nullptr)
{
    // Works on a copy, so the per-call port and cancel never reach the shared route.
    auto route = detail::CurrentRoute();
    // A port of 0 keeps the route's options.port.
    if (port) route.options.port = port;
    route.options.cancel = cancel;
    error_code ec;
    const std::string body = detail::HttpGet(host, Narrow(target), ec, route.options);
    // Only the body is judged: an empty body yields the tag text whatever ec holds, and a call
    // with an empty tag yields an empty string.
    if (body.empty()) return wxString::FromAscii(tag);
    return AnswerText(body);
}

wxString GetWeb(const wxString& target, const char* tag, const std::atomic<bool>* cancel = nullptr)
{
    return Get(detail::CurrentRoute().webHost, 0, target, tag, cancel);
}

} // namespace

void start_send_http_a1(ISequenceSink& dlg)
{
    // dlg is captured by reference, so it must outlive the worker thread.
    if (!WorkerRegistry::Instance().Start("send_http_a1", [&dlg] { send_http_a1(dlg); }))
        vSavelog("send_http_a1 not started: the program is closing");
}

bool StartKeepTrack()
{
    return WorkerRegistry::Instance().Start("http_keeptrack", [] { http_keeptrack(); });
}

} // namespace ZUMO::NET

using ZUMO::NET::GetWeb;
using ZUMO::NET::PercentEncode;
using ZUMO::NET::QueryQ;

namespace {
wxString GetTestId(const char* tag, const std::atomic<bool>* cancel = nullptr)
{
    // The test-id query sends the platform and version only, not QueryQ's ISP and address values.
    return GetWeb(L"/app/get_testid2.aspx?APP_Platform=windows&App_ver=" + PercentEncode(gpCom->gszAppVersion), tag,
                  cancel);
}
} // namespace

wxString http_a1() { return GetTestId("error_http_a1"); }

wxString http_a2()
{
    const wxString target = L"/app/get_content2.aspx" + QueryQ();
    vSavelog(L"[http_a2]url:" + target);
    return GetWeb(target, "error_http_a2");
}

wxString http_wan_ipv4()
{
    const auto route = ZUMO::NET::detail::CurrentRoute();
    // The address echo goes to the echo server's resolved IPv4 literal, not the web host; an
    // echoPortV4 of 0 falls back to options.port.
    return ZUMO::NET::Get(std::string(gpCom->gszWebServerIpV4.utf8_str()), route.echoPortV4, L"/app/get_ip.aspx",
                          "error_http_wan_ipv4");
}

wxString http_wan_ipv6()
{
    const auto route = ZUMO::NET::detail::CurrentRoute();
    return ZUMO::NET::Get(std::string(gpCom->gszWebServerIpV6.utf8_str()), route.echoPortV6, L"/app/get_ip.aspx",
                          "error_http_wan_ipv6");
}

wxString http_GetTraceConfig(const std::atomic<bool>* cancel)
{
    return GetWeb(L"/app/get_trace_cfg.aspx" + QueryQ(), "error_http_GetTraceConfig", cancel);
}

// An empty tag: the reply is ignored, and a failure just yields an empty string.
void http_initialize() { GetWeb(L"/initialize.aspx", ""); }
void http_initialize_vspdf() { GetWeb(L"/initialize_vspdf.aspx", ""); }
void http_keeptrack() { GetWeb(L"/keeptrack.aspx", ""); }

// The route diagnostics' own calls: a fresh test id (the reply only renews
// the session cookie) and the keep-alive of the per-hop rounds. Closing the
// window cancels them.
wxString http_gettestid2(const std::atomic<bool>& cancel) { return GetTestId("error_http_gettestid2", &cancel); }

void http_keepalive(const std::atomic<bool>& cancel) { GetWeb(L"/app/keepalive.aspx", "", &cancel); }

// ---- first call -----------------------------------------------------------

void send_http_a1(ZUMO::ISequenceSink& dlg)
{
    vSavelog(L"[send_http_a1]");
    const wxString answer = http_a1();
    // Any answer that contains the tag text counts as a failed call.
    if (!answer.empty() && answer.find(L"error_http_a1") == wxString::npos) {
        getpara_a1(dlg, answer);
        vQueryIsp();
    } else {
        // On failure the built-in terms become the agreement, unless the announcement has already
        // been shown; the agreement dialog then opens directly.
        gpCom->gszIpv6_Enable = L"D";
        if (!gpCom->gbAnnounceShown.load()) {
            wxString terms;
            for (std::size_t i = 0; i < gServiceTermsCount; ++i) terms += gServiceTerms[i];
            gpCom->gszAgreement = terms;
            gpCom->gszAgreementShown = terms;
        }
        dlg.show_agreement();
    }
    vSavelog(L"[send_http_a1]end");
}

void getpara_a1(ZUMO::ISequenceSink& dlg, const wxString& answer)
{
    // The reply has two layers: the outer pairs hold the agreement and a scrambled code, and the
    // descrambled code is parsed again for the settings.
    const KeyValueMap outer = ParseKeyValues(answer);
    gpCom->gszAgreement = MapValueOrEmpty(outer, L"agreement");
    const wxString code = DescrambleReply(MapValueOrEmpty(outer, L"code"));
    vSavelog(L"[getpara_a1]http_a1 decode response:" + code);
    const KeyValueMap m = ParseKeyValues(code);
    gpCom->gszVer_server = MapValueOrEmpty(m, L"ver_server");
    gpCom->gszVer_min = MapValueOrEmpty(m, L"ver_min");
    gpCom->gszUpdate_url = MapValueOrEmpty(m, L"update_url");
    gpCom->gszIpv6_Enable = MapValueOrEmpty(m, L"Ipv6_Enable");
    gpCom->gszAnnouncement = MapValueOrEmpty(m, L"announcement");
    gpCom->gszWhois_Server[0] = MapValueOrEmpty(m, L"Whois_Server1");
    gpCom->gszWhois_Server[1] = MapValueOrEmpty(m, L"Whois_Server2");
    gpCom->gszWhois_Server[2] = MapValueOrEmpty(m, L"Whois_Server3");
    gpCom->gszWan_ip = MapValueOrEmpty(m, L"wan_ip");
    gpCom->gszAgreementShown = gpCom->gszAgreement;
    // "EMPTY" from the server means no announcement.
    if (gpCom->gszAnnouncement == L"EMPTY") gpCom->gszAnnouncement.clear();
    vSavelog(L"[getpara_a1]before ver_check");
    // ver_check runs last, so it sees every field set above.
    dlg.ver_check();
}

// ---- second call ----------------------------------------------------------

namespace {

// A whole decimal number (optional sign for signed values), nothing else.
bool WholeNumber(const wxString& text, bool allowSign, long long& out)
{
    // A cap of 18 characters keeps v within long long: even 18 nines is below 9.22e18, so the loop
    // cannot overflow.
    if (text.empty() || text.length() > 18) return false;
    std::size_t i = 0;
    bool negative = false;
    if (allowSign && (text[0] == L'-' || text[0] == L'+')) {
        negative = text[0] == L'-';
        i = 1;
    }
    // A lone sign such as "-" is rejected.
    if (i == text.length()) return false;
    long long v = 0;
    for (; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (c < L'0' || c > L'9') return false;
        v = v * 10 + (c.GetValue() - L'0');
    }
    out = negative ? -v : v;
    return true;
}

int IntOr(const wxString& text, bool allowSign, int fallback, long long lo, long long hi)
{
    long long v = 0;
    // Out-of-range values fall back rather than clamp: "3000000000" against INT32_MAX returns
    // fallback.
    if (!WholeNumber(text, allowSign, v) || v < lo || v > hi) return fallback;
    return static_cast<int>(v);
}

// Digits with an optional fraction ("12", "12.5", "0"); nothing else.
bool DecimalNumber(const wxString& text, double& out)
{
    // Accepts "1." and ".5" and rejects ".", "-1" and "1e3": there must be at least one digit, at
    // most one point, and nothing else.
    if (text.empty() || text.length() > 40) return false;
    bool digits = false, point = false;
    for (wxUniChar c : text) {
        if (c >= L'0' && c <= L'9') digits = true;
        else if (c == L'.' && !point) point = true;
        else return false;
    }
    if (!digits) return false;
    out = std::strtod(std::string(text.utf8_str()).c_str(), nullptr);
    return true;
}

wxString StripLeadingSpaces(const wxString& text)
{
    // Only ' ' is stripped, not tabs; text made only of spaces becomes empty.
    const std::size_t first = text.find_first_not_of(L' ');
    return first == wxString::npos ? wxString() : text.substr(first);
}

void LimitSessions()
{
    // Caps the session counts at 20 from above only.
    if (gpCom->giDL_session > 20) gpCom->giDL_session = 20;
    if (gpCom->giUL_session > 20) gpCom->giUL_session = 20;
}

// Minimum RTT when the probe has not measured one yet.
constexpr int kUnmeasuredRtt = 1000000;

} // namespace

int ZUMO::NET::detail::WholeOr(const wxString& text, int fallback)
{
    // The full int32 range is allowed, so only the form is checked: "+7" gives 7, and "12a" gives
    // fallback.
    return IntOr(text, true, fallback, INT32_MIN, INT32_MAX);
}

void send_http_a2(ZUMO::ISequenceSink& dlg)
{
    vSavelog(L"send_http_a2");
    const wxString answer = http_a2();
    if (answer.find(L"error_http_a2") == wxString::npos) getpara_a2(dlg, answer);
    else vSetDefaultTest(nullptr);
    vSavelog(L"end send_http_a2");
}

void getpara_a2(ZUMO::ISequenceSink& dlg, const wxString& answer)
{
    const wxString text = DescrambleReply(answer);
    const KeyValueMap m = ParseKeyValues(text);
    // Permission needs a 'T' anywhere in the value. A missing key reads as empty, so the call
    // shows error 10 and writes nothing else.
    if (MapValueOrEmpty(m, L"test_permission").find(L"T") == wxString::npos) {
        dlg.vShowErrorAndExit(10);
        return;
    }
    gpCom->gszFtpServer = MapValueOrEmpty(m, L"url");
    gpCom->gszFtpUser = MapValueOrEmpty(m, L"uid");
    gpCom->gszFtpPassword = MapValueOrEmpty(m, L"pwd");
    // Durations take no sign: "-1" or a missing value gives the defaults 15 (upload) and 10
    // (download).
    gpCom->giUl_duration = IntOr(MapValueOrEmpty(m, L"ul_duration"), false, 15, 0, INT32_MAX);
    gpCom->giDl_duration = IntOr(MapValueOrEmpty(m, L"dl_duration"), false, 10, 0, INT32_MAX);
    // A sign is accepted here, so a negative count reaches ClampFtpSessions instead of turning
    // into the default 4 or 3.
    gpCom->giUL_session =
        ZUMO::ClampFtpSessions(IntOr(MapValueOrEmpty(m, L"ul_session"), true, 4, INT32_MIN, INT32_MAX), L"ul_session");
    gpCom->giDL_session =
        ZUMO::ClampFtpSessions(IntOr(MapValueOrEmpty(m, L"dl_session"), true, 3, INT32_MIN, INT32_MAX), L"dl_session");
    double upbound = 0;
    gpCom->gfTest_upbound = DecimalNumber(MapValueOrEmpty(m, L"Test_upbound"), upbound) ? upbound : 1000000.0;
    gpCom->gszUser_rate = StripLeadingSpaces(MapValueOrEmpty(m, L"user_rate"));

    const int minRtt = gpCom->gICMPinfo.Result(false).iMinRTT;
    // A user rate decides the buffers, and the sessions are then capped at 20. Without one, a
    // measured minimum RTT above 60, such as 80, forces one session each with 8192/16384 buffers.
    // Otherwise the buffers are 32768/131072 and the sessions are capped. kUnmeasuredRtt is
    // excluded so that an unrun probe never takes the slow path.
    if (!gpCom->gszUser_rate.empty()) {
        vSetBufferByUserRate(nullptr, gpCom->gszUser_rate);
        LimitSessions();
    } else if (minRtt > 60 && minRtt != kUnmeasuredRtt) {
        gpCom->giUL_session = 1;
        gpCom->giDL_session = 1;
        gpCom->giUL_Buffersize = 8192;
        gpCom->giDL_Buffersize = 16384;
    } else {
        gpCom->giUL_Buffersize = 32768;
        gpCom->giDL_Buffersize = 131072;
        LimitSessions();
    }
    gpCom->gszDl_path = MapValueOrEmpty(m, L"dl_path");
    gpCom->gszUl_path = MapValueOrEmpty(m, L"ul_path");
    gpCom->gszHotFix = MapValueOrEmpty(m, L"HotFix");
    gpCom->gszExe = MapValueOrEmpty(m, L"Exe");

    // The log carries the reply with the FTP password masked.
    wxString logged;
    // Only an item that starts exactly with "pwd=" is masked; the others are logged as they came.
    for (const wxString& item : SplitString(text, L";")) {
        if (!logged.empty()) logged += L";";
        if (item.StartsWith(L"pwd=")) logged += L"pwd=****";
        else logged += item;
    }
    vSavelog(logged);
}

// ---- addresses ------------------------------------------------------------

void vReportUserWanIP(ZUMO::ISequenceSink&)
{
    vSavelog(L"vReportUserWanIP");
    const auto route = ZUMO::NET::detail::CurrentRoute();
    // Fixed echo addresses skip DNS entirely.
    if (route.echoFixed) {
        gpCom->gszWebServerIpV4 = wxString::FromUTF8(route.echoV4.c_str());
        gpCom->gszWebServerIpV6 = wxString::FromUTF8(route.echoV6.c_str());
    } else {
        error_code ec;
        // The ec from the lookup is not read; a family that did not resolve leaves an empty server
        // address, which vGetUserWanIP then skips.
        const KeyValueMap r = ZUMO::NET::httpclient().dnsresolve(route.echoHost, "80", ec);
        gpCom->gszWebServerIpV4 = MapValueOrEmpty(r, L"IPv4");
        gpCom->gszWebServerIpV6 = MapValueOrEmpty(r, L"IPv6");
    }
    vSavelog(L"WebServerIpV4:" + gpCom->gszWebServerIpV4);
    vSavelog(L"WebServerIpV6:" + gpCom->gszWebServerIpV6);
    vGetUserWanIP();
}

void vGetUserWanIP()
{
    struct Family {
        const wxString* server;
        wxString (*call)();
        const wchar_t* tag;
        const wchar_t* key;
        ZUMO::GuardedText* member;
        const wchar_t* name;
    };
    // One table row per family, so both take the same steps with their own server, call, tag, key
    // and target.
    const Family families[2] = {
        {&gpCom->gszWebServerIpV4, http_wan_ipv4, L"error_http_wan_ipv4", L"wan_ipv4", &gpCom->gszWanIPv4, L"v4"},
        {&gpCom->gszWebServerIpV6, http_wan_ipv6, L"error_http_wan_ipv6", L"wan_ipv6", &gpCom->gszWanIPv6, L"v6"},
    };
    for (const Family& f : families) {
        // A family whose echo server has no address is skipped, leaving its stored WAN address as
        // it was.
        if (f.server->empty()) continue;
        const wxString answer = f.call();
        vSavelog(wxString(L"http_wan_ip") + f.name + L":" + answer);
        // A failed call also keeps the earlier value.
        if (answer.empty() || answer.find(f.tag) != wxString::npos) continue;
        const wxString value = MapValueOrEmpty(ParseKeyValues(DescrambleReply(answer)), f.key);
        f.member->Set(value);
        // f.name is "v4" or "v6", so f.name[1] picks the label.
        vSavelog(wxString(L"WanIP") + (f.name[1] == L'4' ? L"v4" : L"v6") + L"=" + value);
    }
}

void get_ftpserver_ip()
{
    vSavelog(L"get_ftpserver_ip");
    error_code ec;
    // Resolves on port "21", and as with the echo host, ec is not read.
    const KeyValueMap r =
        ZUMO::NET::httpclient().dnsresolve(std::string(gpCom->gszFtpServer.utf8_str()), "21", ec);
    gpCom->gszFtp2ServerIPv4 = MapValueOrEmpty(r, L"IPv4");
    gpCom->gszFtp2ServerIPv6 = MapValueOrEmpty(r, L"IPv6");
    vSavelog(L"Ftp2ServerIPv4:" + gpCom->gszFtp2ServerIPv4);
    vSavelog(L"Ftp2ServerIPv6:" + gpCom->gszFtp2ServerIPv6);
}

// ---- trace configuration ----------------------------------------------------

namespace {

// Items of a comma list: empty items count, except one after the last comma.
std::vector<wxString> CommaItems(const wxString& text)
{
    // "a,,b," gives "a", "", "b": only the item after the last comma is dropped.
    std::vector<wxString> items = SplitString(text, L",");
    if (!items.empty() && items.back().empty()) items.pop_back();
    return items;
}

void AppendList(std::vector<wxString>& list, const wxString& value, const char* const* defaults, std::size_t n,
                const wchar_t* name)
{
    // An empty server value loads the built-in defaults without logging them. Otherwise the
    // server's items are appended to whatever the list already holds, so a second parse extends
    // the list rather than replacing it.
    if (value.empty()) {
        for (std::size_t i = 0; i < n; ++i) list.push_back(wxString::FromUTF8(defaults[i]));
        return;
    }
    for (const wxString& item : CommaItems(value)) list.push_back(item);
    for (const wxString& item : list) vSavelog(wxString(name) + L":" + item);
}

} // namespace

void send_http_GetTraceConfig(ZUMO::ISequenceSink& dlg, const std::atomic<bool>* cancel)
{
    vSavelog(L"send_http_GetTraceConfig");
    const wxString answer = http_GetTraceConfig(cancel);
    if (answer.find(L"error_http_GetTraceConfig") == wxString::npos) {
        gpCom->gbTest_Allow = ParseTraceConfig(dlg, answer);
    } else {
        gpCom->gbTest_Allow = false;
        vSavelog(wxString::FromUTF8("get trace cfg失敗:Webservice連接失敗"));
    }
    vSavelog(L"end send_http_GetTraceConfig");
}

bool ParseTraceConfig(ZUMO::ISequenceSink&, const wxString& answer)
{
    const wxString text = DescrambleReply(answer);
    vSavelog(text);
    const KeyValueMap m = ParseKeyValues(text);
    // Test_Allow must contain a 'T'; otherwise no list or timing is touched.
    if (MapValueOrEmpty(m, L"Test_Allow").find(L"T") == wxString::npos) {
        gpCom->gbTest_Allow = false;
        vSavelog(L"Test_Allow=F");
        return false;
    }
    // Allowed only once the configuration is whole: the Shift path opens the
    // diagnostics on this flag, and their window walks the lists it fills.
    gpCom->gbTest_Allow = false;
    vSavelog(L"Test_Allow=T");
    ZUMO::TracertInfo& t = gpCom->gTracertInfo;
    // Falls back to three built-in trace targets and four resolvers.
    AppendList(t.vDefault_URL, MapValueOrEmpty(m, L"Default_URL"), ZUMO::Settings::kTraceTargets, 3,
               L"Default_URL");
    AppendList(t.vDNS_List, MapValueOrEmpty(m, L"DNS_List"), ZUMO::Settings::kResolvers, 4, L"DNS_List");
    // Each timing falls back to its default (1000, 180, 64, 1000, 5) when it is missing, signed or
    // beyond INT32_MAX.
    t.iMTR_Interval = IntOr(MapValueOrEmpty(m, L"MTR_Interval"), false, 1000, 0, INT32_MAX);
    t.iMTR_Run_Time = IntOr(MapValueOrEmpty(m, L"MTR_Run_Time"), false, 180, 0, INT32_MAX);
    t.iMTR_Size = IntOr(MapValueOrEmpty(m, L"MTR_Size"), false, 64, 0, INT32_MAX);
    t.iMTR_PL_Timeout = IntOr(MapValueOrEmpty(m, L"MTR_PL_Timeout"), false, 1000, 0, INT32_MAX);
    t.iTimeout_Nslookup = IntOr(MapValueOrEmpty(m, L"Timeout_Nslookup"), false, 5, 0, INT32_MAX);
    t.szReport_URL = MapValueOrEmpty(m, L"Report_URL");
    if (t.szReport_URL.empty())
        t.szReport_URL = L"http://" + wxString::FromUTF8(ZUMO::Settings::kWebHost) + L"/app/trace_report.aspx";
    vSavelog(wxString::FromUTF8("完成擷取get_trace_cfg參數"));
    // Set only after every list and timing above has been written.
    gpCom->gbTest_Allow = true;
    return true;
}
