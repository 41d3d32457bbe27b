#pragma once
// The speed-test calls of the provider's web service and their answer
// parsers. Each runs on a worker thread, blocks for its exchange and writes
// the shared state (gpCom).
#include <atomic>
#include <chrono>
#include <string>

#include <wx/string.h>

#include "common/sequencesink.h"
#include "net/httpclient.h"

// Request functions: the answer text, or the call's error tag when the body
// is empty. Those with a cancel end at once when it is set (an empty answer).
wxString http_a1();
wxString http_a2();
wxString http_wan_ipv4();
wxString http_wan_ipv6();
wxString http_GetTraceConfig(const std::atomic<bool>* cancel = nullptr);
void http_initialize();
void http_initialize_vspdf();
void http_keeptrack();
wxString http_gettestid2(const std::atomic<bool>& cancel);
void http_keepalive(const std::atomic<bool>& cancel);

// Thread bodies and steps.
void send_http_a1(ZUMO::ISequenceSink& dlg);
void send_http_a2(ZUMO::ISequenceSink& dlg);
void vReportUserWanIP(ZUMO::ISequenceSink& dlg);
void vGetUserWanIP();
void send_http_GetTraceConfig(ZUMO::ISequenceSink& dlg, const std::atomic<bool>* cancel = nullptr);
void get_ftpserver_ip();

// Parsers.
void getpara_a1(ZUMO::ISequenceSink& dlg, const wxString& answer);
void getpara_a2(ZUMO::ISequenceSink& dlg, const wxString& answer);
bool ParseTraceConfig(ZUMO::ISequenceSink& dlg, const wxString& answer);

namespace ZUMO::NET {

// Thread body of the loading state: starts the first call on a further
// registered worker (logged when the registry refuses: the program is closing).
void start_send_http_a1(ISequenceSink& dlg);
// Starts a keep-track call on a registered worker thread (false when the
// registry refuses).
bool StartKeepTrack();

// Query values go out percent-encoded from their UTF-8 bytes, unreserved
// characters as they are, so no value can change the request line.
wxString PercentEncode(const wxString& value);
// The query of the second and the trace-configuration call.
wxString QueryQ();
// A UTF-8 body as text (invalid sequences become U+FFFD), with the record
// and unit separators turned back into ";" and "=".
wxString AnswerText(const std::string& body);

namespace detail {

// Where the calls go. The program uses the built-in hosts on port 80 and
// WHOIS servers on port 43; tests point them at loopback servers.
struct WebRoute {
    std::string webHost;
    // Host whose addresses serve the address echo; when echoV4/echoV6 are
    // set, they are used instead of resolving it.
    std::string echoHost;
    bool echoFixed = false;
    std::string echoV4, echoV6;
    unsigned short echoPortV4 = 0, echoPortV6 = 0; // 0: options.port
    ExchangeOptions options;
    unsigned short whoisPort = 43;
    std::chrono::milliseconds whoisConnect{3000};
    std::chrono::milliseconds whoisTotal{10000};
};

// A whole decimal number with optional sign, else fallback.
int WholeOr(const wxString& text, int fallback);

WebRoute DefaultRoute();
WebRoute CurrentRoute();
void SetRoute(const WebRoute& route);

} // namespace detail
} // namespace ZUMO::NET
