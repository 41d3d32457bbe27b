#pragma once
// Our stand-in of the system's asynchronous DNS query interface: one query
// of one record type, optionally against a one-entry server list, answered
// by a completion routine that gets the reply's records in packet order
// (answer, authority, additional) with their sections, or a status number.
//
// Backed by c-ares: a channel whose only server is the given one, one try,
// the query run on a thread of its own. A cancel ends it at once with
// ERROR_CANCELLED; left alone it gives up (ERROR_TIMEOUT) after DnsGiveUpMs.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winerror.h"
#include "platform/wintypes.h"

namespace ZUMO::Platform {

// Status numbers as the system reports them (the general ones in winerror.h).
constexpr DWORD DNS_STATUS_SUCCESS = 0;
constexpr DWORD DNS_ERROR_RESPONSE_CODES_BASE = 9000; // + the reply's RCODE
constexpr DWORD DNS_ERROR_RCODE_FORMAT_ERROR = 9001;
constexpr DWORD DNS_ERROR_RCODE_SERVER_FAILURE = 9002;
constexpr DWORD DNS_ERROR_RCODE_NAME_ERROR = 9003;
constexpr DWORD DNS_ERROR_RCODE_NOT_IMPLEMENTED = 9004;
constexpr DWORD DNS_ERROR_RCODE_REFUSED = 9005;
constexpr DWORD DNS_INFO_NO_RECORDS = 9501;
constexpr DWORD DNS_ERROR_BAD_PACKET = 9502;
constexpr DWORD DNS_REQUEST_PENDING = 9506;

constexpr DWORD DNS_QUERY_REQUEST_VERSION1 = 1;
constexpr DWORD DNS_QUERY_RESULTS_VERSION1 = 1;

constexpr WORD DNS_TYPE_A = 1;
constexpr WORD DNS_TYPE_AAAA = 28;

// The record flags: section in bits 0-1, delete bit 2, character set 3-4.
enum DnsSection : DWORD { DnsSectionQuestion = 0, DnsSectionAnswer = 1, DnsSectionAuthority = 2, DnsSectionAddtional = 3 };
constexpr DWORD DnsCharSetUtf8 = 2; // our record texts are UTF-8

// How long a query that nobody cancels may take when its caller names no
// time limit; with one, the query gives up on its own only a margin after
// it, so the caller's limit rules (and its cancel comes first).
constexpr int kDnsQueryGiveUpMs = 15000;
constexpr DWORD kDnsGiveUpMarginMs = 2000;
DWORD DnsGiveUpMs(DWORD timeLimitMs);

// What one reply may make us build: a name is at most 255 octets on the
// wire (longer makes the packet bad), and the records past the first 1,000
// are checked but not handed out. No real answer comes near either.
constexpr std::size_t kDnsMaxNameOctets = 255;
constexpr int kDnsMaxReplyRecords = 1000;

// What the printers of a record need, by type. Only the fields of the
// record's own type are set; texts are UTF-8 names as c-ares spells them.
struct DnsRecordData {
    unsigned char ip4[4] = {};       // A
    unsigned char ip6[16] = {};      // AAAA
    std::string nameHost;            // NS MD MF CNAME MB MG MR PTR; MX AFSDB RT exchange; SRV target;
                                     // SIG RRSIG signer; NSEC next name; SOA primary server
    std::string nameAdministrator;   // SOA
    DWORD serial = 0, refresh = 0, retry = 0, expire = 0, defaultTtl = 0; // SOA
    std::vector<std::string> strings; // HINFO TXT X25 ISDN
    WORD preference = 0;             // MX AFSDB RT
    WORD priority = 0, weight = 0, port = 0; // SRV
    WORD typeCovered = 0;            // SIG RRSIG
    BYTE algorithm = 0;              // SIG RRSIG KEY DNSKEY DS NSEC3 NSEC3PARAM (the hash algorithm)
    BYTE labelCount = 0;             // SIG RRSIG
    DWORD originalTtl = 0, expiration = 0, timeSigned = 0; // SIG RRSIG
    WORD keyTag = 0;                 // SIG RRSIG DS
    WORD keyFlags = 0;               // KEY DNSKEY
    BYTE protocol = 0;               // KEY DNSKEY
    BYTE digestType = 0;             // DS
    BYTE nsec3Flags = 0;             // NSEC3 NSEC3PARAM
    WORD iterations = 0;             // NSEC3 NSEC3PARAM
};

// One record of a reply; the list is linked in packet order.
struct DnsRecord {
    DnsRecord* pNext = nullptr;
    std::string pName;   // owner name
    WORD wType = 0;
    WORD wDataLength = 0; // RDATA bytes on the wire
    DWORD Flags = 0;
    DWORD dwTtl = 0;
    DWORD dwReserved = 0;
    DnsRecordData Data;

    DWORD Section() const { return Flags & 3; }
};

enum DnsFreeType { DnsFreeFlat = 0, DnsFreeRecordList = 1 };
void DnsFree(void* data, DnsFreeType type);

struct DnsQueryResult {
    DWORD Version = DNS_QUERY_RESULTS_VERSION1;
    DWORD QueryStatus = 0;
    std::uint64_t QueryOptions = 0;
    DnsRecord* pQueryRecords = nullptr; // the receiver frees it with DnsFree(..., DnsFreeRecordList)
    void* Reserved = nullptr;
};

using DnsQueryCompletionRoutine = void (*)(void* queryContext, DnsQueryResult* queryResults);

// A one-entry (or longer) server list: socket addresses, port 0 meaning 53;
// an IPv6 one's scope id is the interface its queries leave by.
struct DnsAddr {
    sockaddr_storage MaxSa{};
};
struct DnsAddrArray {
    DWORD MaxCount = 0;
    DWORD AddrCount = 0;
    DnsAddr AddrArray[1];
};

struct DnsQueryRequest {
    DWORD Version = DNS_QUERY_REQUEST_VERSION1;
    const char* QueryName = nullptr; // UTF-8
    WORD QueryType = 0;
    std::uint64_t QueryOptions = 0;
    const DnsAddrArray* pDnsServerList = nullptr; // null: the system's own resolvers
    DWORD InterfaceIndex = 0;
    DnsQueryCompletionRoutine pQueryCompletionCallback = nullptr;
    void* pQueryContext = nullptr;
    DWORD TimeLimitMs = 0; // ours: how long the caller waits before it cancels, 0 when it names none
};

struct DnsPendingQuery;
// Filled by DnsQueryEx; DnsCancelQuery with it ends the query. Copyable.
struct DnsQueryCancel {
    std::shared_ptr<DnsPendingQuery> Reserved;
};

// Starts the query. DNS_REQUEST_PENDING: the completion routine will run on
// another thread, exactly once, with `results`. Any other number: the query
// finished at once, `results` holds its status, and the routine is not called.
DWORD DnsQueryEx(const DnsQueryRequest* request, DnsQueryResult* results, DnsQueryCancel* cancel);
// Ends a pending query; its completion routine runs with ERROR_CANCELLED
// unless it already ran.
DWORD DnsCancelQuery(DnsQueryCancel* cancel);

// ---- the reply walker, also used on its own (tests, fuzzing) ----
struct DnsReplyParse {
    int rcode = 0;
    int answerCount = 0;
    DnsRecord* records = nullptr; // owned by the caller (DnsFree as a record list)
    int recordsLeftOut = 0;       // whole records past kDnsMaxReplyRecords, not in the list
};
// Walks a whole reply packet. False, with `error` saying where, on anything
// cut short or malformed; nothing is handed out then.
bool ParseDnsReply(const unsigned char* packet, std::size_t length, DnsReplyParse& out, std::string* error = nullptr);
// The status a parsed reply gives the caller: 0 with answers, 9000 + RCODE
// for an error code, DNS_INFO_NO_RECORDS for an empty answer.
DWORD DnsReplyStatus(const DnsReplyParse& reply);

} // namespace ZUMO::Platform
