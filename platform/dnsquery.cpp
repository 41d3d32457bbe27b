/*
 * Parses DNS reply packets into linked lists of DnsRecord and runs one DNS query per call on its
 * own detached thread through c-ares, shaped after the Windows DnsQueryEx API. DnsQueryEx checks
 * the request, builds a one-try channel whose timeout comes from DnsGiveUpMs, optionally sets a
 * single server and its IPv6 zone, sends the query and hands a shared DnsPendingQuery to
 * RunPending. RunPending polls the channel's sockets plus an eventfd until OnAresReply marks the
 * query done. OnAresReply parses the answer with ParseDnsReply, which uses Walker for names and
 * ParseData for each record's data, and stores the status and records. RunPending then moves them
 * into the caller's result and calls the completion routine; DnsCancelQuery sets the shared cancel
 * flag and writes the eventfd so the poll wakes.
 */
#include "platform/dnsquery.h"

#include <arpa/inet.h>
#include <ares.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>

namespace ZUMO::Platform {

void DnsFree(void* data, DnsFreeType type)
{
    if (!data) return;
    if (type != DnsFreeRecordList) return; // nothing of ours is handed out flat
    auto* r = static_cast<DnsRecord*>(data);
    while (r) {
        // The next pointer is read first because the record, and its pNext with it, is gone after
        // delete.
        DnsRecord* next = r->pNext;
        delete r;
        r = next;
    }
}

// ---- the reply walker ----
namespace {

// Record type codes with no DNS_TYPE_ constant used in this file; ParseData switches on them to
// pick each record's data layout.
constexpr WORD kNS = 2, kMD = 3, kMF = 4, kCNAME = 5, kSOA = 6, kMB = 7, kMG = 8, kMR = 9, kPTR = 12,
               kHINFO = 13, kMX = 15, kTXT = 16, kAFSDB = 18, kX25 = 19, kISDN = 20, kRT = 21, kSIG = 24,
               kKEY = 25, kSRV = 33, kDS = 43, kRRSIG = 46, kNSEC = 47, kDNSKEY = 48, kNSEC3 = 50,
               kNSEC3PARAM = 51;

// Network byte order, most significant byte first: the bytes 0x01 0xBB give 443. Callers must have
// checked that the bytes lie inside the packet.
WORD Be16(const unsigned char* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }
DWORD Be32(const unsigned char* p)
{
    return (DWORD(p[0]) << 24) | (DWORD(p[1]) << 16) | (DWORD(p[2]) << 8) | DWORD(p[3]);
}

// Holds the whole packet, not one field, because a compressed name points back to an offset
// counted from the packet's first byte. It neither copies nor owns the bytes.
class Walker {
public:
    Walker(const unsigned char* p, std::size_t n) : m_p(p), m_n(n) {}

    // A (possibly compressed) name starting at `at`, whose own bytes must end
    // by `limit`; `used` gets those bytes.
    bool Name(std::size_t at, std::size_t limit, std::string& out, std::size_t& used, std::string& why) const
    {
        // Fits runs before ares_expand_name, so a name that pointers repeat or loop is refused
        // before c-ares expands it.
        if (at >= m_n || at >= limit) return Fail(why, "name starts past its field", at);
        if (!Fits(at, why)) return false;
        char* s = nullptr;
        long enclen = 0;
        if (ares_expand_name(m_p + at, m_p, static_cast<int>(m_n), &s, &enclen) != ARES_SUCCESS)
            return Fail(why, "malformed name", at);
        out = s;
        ares_free_string(s);
        // enclen counts only the bytes at `at` itself (a name that is just a pointer gives 2), so
        // the check keeps those bytes inside the field, wherever the pointer leads.
        if (enclen <= 0 || at + std::size_t(enclen) > limit) return Fail(why, "name runs past its field", at);
        used = std::size_t(enclen);
        return true;
    }

    // The name at `at`, pointers followed, holds at most kDnsMaxNameOctets
    // octets: what c-ares would expand (4 characters for each unprintable
    // byte) stays small however the packet repeats it.
    bool Fits(std::size_t at, std::string& why) const
    {
        // Each label costs its length byte plus its bytes, and the final zero byte costs 1: the
        // name a.b costs 2 + 2 + 1 = 5 octets.
        std::size_t octets = 0;
        int jumps = 0;
        for (std::size_t p = at;;) {
            if (p >= m_n) return Fail(why, "malformed name", at);
            const unsigned len = m_p[p];
            if ((len & 0xC0) == 0xC0) {
                // Each label costs octets, so only a loop of bare pointers gets this far.
                if (p + 1 >= m_n || ++jumps > int(kDnsMaxNameOctets)) return Fail(why, "malformed name", at);
                // The low 6 bits of the first byte and the whole second byte give the offset: 0xC0
                // 0x0C points to byte 12, the first name after the header.
                p = (std::size_t(len & 0x3F) << 8) | m_p[p + 1];
                continue;
            }
            // The prefixes 0x40 and 0x80 mark neither a label nor a pointer, and are refused.
            if (len & 0xC0) return Fail(why, "malformed name", at);
            octets += 1 + len;
            if (octets > kDnsMaxNameOctets) return Fail(why, "name longer than 255 octets", at);
            if (len == 0) return true;
            p += 1 + len;
        }
    }

    // Always returns false, so a caller can fail and give the reason in one return statement.
    static bool Fail(std::string& why, const char* what, std::size_t at)
    {
        why = std::string(what) + " at byte " + std::to_string(at);
        return false;
    }

    const unsigned char* m_p;
    std::size_t m_n;
};

// Fills the fields of the record's type from its RDATA [at, end).
bool ParseData(const Walker& w, DnsRecord& r, std::size_t at, std::size_t end, std::string& why)
{
    // ParseDnsReply has checked that at <= end <= packet length. need tests only the record's own
    // length, with `at` as the position for the message.
    const unsigned char* p = w.m_p;
    const std::size_t len = end - at;
    DnsRecordData& d = r.Data;
    std::size_t used = 0;
    auto need = [&](std::size_t n) { return len >= n ? true : Walker::Fail(why, "record data cut short", at); };
    switch (r.wType) {
    case DNS_TYPE_A:
        if (len != 4) return Walker::Fail(why, "A record data not 4 bytes", at);
        std::memcpy(d.ip4, p + at, 4);
        return true;
    case DNS_TYPE_AAAA:
        if (len != 16) return Walker::Fail(why, "AAAA record data not 16 bytes", at);
        std::memcpy(d.ip6, p + at, 16);
        return true;
    // Each of these types carries one domain name in its data; for NSEC only the next name is
    // read, not what follows it.
    case kNS: case kMD: case kMF: case kCNAME: case kMB: case kMG: case kMR: case kPTR: case kNSEC:
        return w.Name(at, end, d.nameHost, used, why);
    case kSOA: {
        if (!w.Name(at, end, d.nameHost, used, why)) return false;
        std::size_t used2 = 0;
        if (!w.Name(at + used, end, d.nameAdministrator, used2, why)) return false;
        const std::size_t f = at + used + used2;
        // After the two names come five 32-bit numbers, hence 20 bytes.
        if (end - f < 20) return Walker::Fail(why, "SOA numbers cut short", f);
        d.serial = Be32(p + f);
        d.refresh = Be32(p + f + 4);
        d.retry = Be32(p + f + 8);
        d.expire = Be32(p + f + 12);
        d.defaultTtl = Be32(p + f + 16);
        return true;
    }
    // Each character string is a length byte followed by that many bytes. enclen counts the length
    // byte, so "\x03abc" gives enclen 4 and the string "abc". Empty data yields no strings.
    case kHINFO: case kTXT: case kX25: case kISDN: {
        std::size_t c = at;
        while (c < end) {
            unsigned char* s = nullptr;
            long enclen = 0;
            if (ares_expand_string(p + c, p, static_cast<int>(w.m_n), &s, &enclen) != ARES_SUCCESS)
                return Walker::Fail(why, "malformed string", c);
            d.strings.emplace_back(reinterpret_cast<char*>(s), std::size_t(enclen) - 1);
            ares_free_string(s);
            if (c + std::size_t(enclen) > end) return Walker::Fail(why, "string runs past its record", c);
            c += std::size_t(enclen);
        }
        return true;
    }
    case kMX: case kAFSDB: case kRT:
        // The 3 bytes are the 2-byte preference plus at least one byte of name; SRV's 7 and SIG's
        // 19 follow the same rule, 6 or 18 fixed bytes plus one.
        if (!need(3)) return false;
        d.preference = Be16(p + at);
        return w.Name(at + 2, end, d.nameHost, used, why);
    case kSRV:
        if (!need(7)) return false;
        d.priority = Be16(p + at);
        d.weight = Be16(p + at + 2);
        d.port = Be16(p + at + 4);
        return w.Name(at + 6, end, d.nameHost, used, why);
    case kSIG: case kRRSIG:
        if (!need(19)) return false;
        d.typeCovered = Be16(p + at);
        d.algorithm = p[at + 2];
        d.labelCount = p[at + 3];
        d.originalTtl = Be32(p + at + 4);
        d.expiration = Be32(p + at + 8);
        d.timeSigned = Be32(p + at + 12);
        d.keyTag = Be16(p + at + 16);
        return w.Name(at + 18, end, d.nameHost, used, why);
    case kKEY: case kDNSKEY:
        if (!need(4)) return false;
        d.keyFlags = Be16(p + at);
        d.protocol = p[at + 2];
        d.algorithm = p[at + 3];
        return true;
    case kDS:
        if (!need(4)) return false;
        d.keyTag = Be16(p + at);
        d.algorithm = p[at + 2];
        d.digestType = p[at + 3];
        return true;
    case kNSEC3: case kNSEC3PARAM:
        if (!need(4)) return false;
        d.algorithm = p[at];
        d.nsec3Flags = p[at + 1];
        d.iterations = Be16(p + at + 2);
        return true;
    default:
        return true; // the header is all that is shown of other types
    }
}

} // namespace

bool ParseDnsReply(const unsigned char* packet, std::size_t length, DnsReplyParse& out, std::string* error)
{
    std::string why;
    // out is reset first, so a failed parse leaves an empty result. tail always points at the
    // pNext slot the next record goes into, so records keep packet order.
    out = DnsReplyParse{};
    DnsRecord* head = nullptr;
    DnsRecord** tail = &head;
    auto fail = [&] {
        DnsFree(head, DnsFreeRecordList);
        if (error) *error = why;
        return false;
    };
    if (!packet || length < 12) {
        why = "header cut short";
        return fail();
    }
    // A DNS message's size fits in 16 bits; larger input cannot be one.
    if (length > 65535) {
        why = "longer than a DNS message";
        return fail();
    }
    const Walker w(packet, length);
    // The response code is the low 4 bits of the fourth header byte, and the four 16-bit counts
    // follow it: questions, answers, authority and additional.
    const int rcode = packet[3] & 0x0F;
    const int counts[4] = {Be16(packet + 4), Be16(packet + 6), Be16(packet + 8), Be16(packet + 10)};
    std::size_t pos = 12;
    std::string name;
    std::size_t used = 0;
    // Questions are only stepped over: each is a name followed by 4 bytes of type and class.
    for (int q = 0; q < counts[0]; ++q) {
        if (!w.Name(pos, length, name, used, why)) return fail();
        pos += used;
        if (length - pos < 4) {
            why = "question cut short at byte " + std::to_string(pos);
            return fail();
        }
        pos += 4;
    }
    int built = 0;
    int leftOut = 0;
    // counts is indexed by section, so counts[0], the questions, is left out here and the section
    // values pick the other three counts.
    for (DWORD section = DnsSectionAnswer; section <= DnsSectionAddtional; ++section) {
        for (int i = 0; i < counts[section]; ++i) {
            // The record stays owned by the unique_ptr until it is linked, so each return through
            // fail frees it, while fail frees the records already linked.
            auto rec = std::make_unique<DnsRecord>();
            if (!w.Name(pos, length, rec->pName, used, why)) return fail();
            pos += used;
            // pos never passes length here, because every step before it was checked, so length -
            // pos cannot wrap.
            if (length - pos < 10) {
                why = "record header cut short at byte " + std::to_string(pos);
                return fail();
            }
            rec->wType = Be16(packet + pos);
            rec->dwTtl = Be32(packet + pos + 4);
            rec->wDataLength = Be16(packet + pos + 8);
            rec->Flags = section | (DnsCharSetUtf8 << 3);
            pos += 10;
            if (length - pos < rec->wDataLength) {
                why = "record data cut short at byte " + std::to_string(pos);
                return fail();
            }
            if (!ParseData(w, *rec, pos, pos + rec->wDataLength, why)) return fail();
            pos += rec->wDataLength;
            // Records past kDnsMaxReplyRecords are still parsed, so a malformed one fails the
            // whole reply and pos keeps moving, but they are only counted.
            if (built == kDnsMaxReplyRecords) {
                ++leftOut;
                continue;
            }
            ++built;
            *tail = rec.release();
            tail = &(*tail)->pNext;
        }
    }
    out.rcode = rcode;
    // answerCount is the header's count, not the number of records kept.
    out.answerCount = counts[1];
    out.records = head;
    out.recordsLeftOut = leftOut;
    return true;
}

DWORD DnsReplyStatus(const DnsReplyParse& reply)
{
    // A nonzero response code is reported on top of a base: code 3 gives
    // DNS_ERROR_RESPONSE_CODES_BASE + 3.
    if (reply.rcode != 0) return DNS_ERROR_RESPONSE_CODES_BASE + DWORD(reply.rcode);
    return reply.answerCount == 0 ? DNS_INFO_NO_RECORDS : DNS_STATUS_SUCCESS;
}

// ---- the query ----
namespace {

// Any c-ares status not listed becomes ERROR_GEN_FAILURE.
DWORD StatusFromAres(int status)
{
    switch (status) {
    case ARES_SUCCESS: return DNS_STATUS_SUCCESS;
    case ARES_ETIMEOUT: return ERROR_TIMEOUT;
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION: return ERROR_CANCELLED;
    case ARES_ECONNREFUSED: return WSAECONNREFUSED;
    case ARES_ENOMEM: return ERROR_OUTOFMEMORY;
    case ARES_EBADRESP: return DNS_ERROR_BAD_PACKET;
    case ARES_EBADNAME:
    case ARES_EBADQUERY: return ERROR_INVALID_NAME;
    case ARES_EFORMERR: return DNS_ERROR_RCODE_FORMAT_ERROR;
    case ARES_ESERVFAIL: return DNS_ERROR_RCODE_SERVER_FAILURE;
    case ARES_ENOTFOUND: return DNS_ERROR_RCODE_NAME_ERROR;
    case ARES_ENOTIMP: return DNS_ERROR_RCODE_NOT_IMPLEMENTED;
    case ARES_EREFUSED: return DNS_ERROR_RCODE_REFUSED;
    default: return ERROR_GEN_FAILURE;
    }
}

} // namespace

// Shared through shared_ptr by DnsQueryEx, the query's thread and the caller's cancel handle, so
// the destructor releases the channel, the eventfd and any records not handed out when the last
// owner lets go.
struct DnsPendingQuery {
    ares_channel channel = nullptr;
    int wakeFd = -1;
    std::uint32_t scopeId = 0; // the server's zone: the interface its packets leave by
    // Atomic because DnsCancelQuery sets it from another thread while the query's thread reads it.
    std::atomic<bool> cancel{false};
    // Set by c-ares' callback, on the query's own thread.
    bool done = false;
    DWORD status = 0;
    DnsRecord* records = nullptr;

    ~DnsPendingQuery()
    {
        if (channel) ares_destroy(channel);
        if (wakeFd >= 0) ::close(wakeFd);
        DnsFree(records, DnsFreeRecordList);
    }
};

namespace {

void OnAresReply(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen)
{
    // Records parsed here become the query's; RunPending later moves them into the caller's
    // result.
    auto* q = static_cast<DnsPendingQuery*>(arg);
    q->done = true;
    if (status != ARES_SUCCESS) {
        q->status = StatusFromAres(status);
        return;
    }
    DnsReplyParse reply;
    // A negative length is refused before it is cast to size_t.
    if (!abuf || alen < 0 || !ParseDnsReply(abuf, std::size_t(alen), reply)) {
        q->status = DNS_ERROR_BAD_PACKET;
        return;
    }
    q->status = DnsReplyStatus(reply);
    q->records = reply.records;
}

// Drives the channel until its one query has answered, failed or been
// cancelled, then hands the outcome to the completion routine.
void RunPending(std::shared_ptr<DnsPendingQuery> q, DnsQueryResult* results, DnsQueryCompletionRoutine routine,
                void* context)
{
    while (!q->done) {
        if (q->cancel.load()) {
            ares_cancel(q->channel); // calls OnAresReply with ARES_ECANCELLED
            if (!q->done) {
                q->done = true;
                q->status = ERROR_CANCELLED;
            }
            break;
        }
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        // c-ares reports which of its sockets to watch for reading and for writing; fds has one
        // slot more for the eventfd.
        const int bits = ares_getsock(q->channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM + 1];
        int n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
            if (events) fds[n++] = pollfd{socks[i], events, 0};
        }
        // The eventfd always takes the slot after the sockets, so index n finds it.
        fds[n] = pollfd{q->wakeFd, POLLIN, 0};
        timeval maxtv{1, 0}, tv{};
        // The wait is the smaller of c-ares' next timeout and one second. The milliseconds are
        // rounded up, so 1500 microseconds give 2 ms and poll does not return just before the
        // timeout.
        const timeval* t = ares_timeout(q->channel, &maxtv, &tv);
        const int ms = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
        const int ready = ::poll(fds, nfds_t(n + 1), ms);
        // An interrupted poll just goes round the loop again.
        if (ready < 0 && errno != EINTR) {
            q->done = true;
            q->status = ERROR_GEN_FAILURE;
            break;
        }
        // The eventfd is drained so the next poll does not return at once; the cancel flag itself
        // is read at the top of the loop.
        if (fds[n].revents & POLLIN) {
            eventfd_t v;
            (void)::eventfd_read(q->wakeFd, &v);
        }
        bool any = false;
        for (int i = 0; i < n && ready > 0; ++i) {
            if (!fds[i].revents) continue;
            any = true;
            const bool r = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
            const bool wr = fds[i].revents & POLLOUT;
            ares_process_fd(q->channel, r ? fds[i].fd : ARES_SOCKET_BAD, wr ? fds[i].fd : ARES_SOCKET_BAD);
        }
        // When no socket is ready, this call still lets c-ares act on timeouts that have passed.
        if (!any) ares_process_fd(q->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD); // time-outs
    }
    ares_destroy(q->channel);
    q->channel = nullptr;
    // The records move to the caller, and records is cleared so the destructor does not free them.
    // q.reset drops this thread's share before the routine runs.
    results->QueryStatus = q->status;
    results->pQueryRecords = q->records;
    q->records = nullptr;
    q.reset();
    // Last: once the routine has run, the caller may free `results`.
    routine(context, results);
}

// c-ares' server list holds no zone, so a link-local server's zone goes in
// where its sockets connect: the kernel then binds each socket (UDP and the
// TCP of a truncated reply) to that interface, and the query leaves by it.
// c-ares sets no option on a socket it did not open itself, and it reads a
// UDP socket again after a reply that does not end the query (one over 512
// bytes or truncated) until the read would block: ours are non-blocking, as
// its own are, or that read waits for ever.
ares_socket_t ZoneSocket(int family, int type, int protocol, void*)
{
    return ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
}
int ZoneClose(ares_socket_t fd, void*) { return ::close(fd); }
// data is the query the socket functions were installed with. An address that already has a zone
// keeps it; fe80::1 with zone 0 gets q->scopeId.
int ZoneConnect(ares_socket_t fd, const sockaddr* addr, ares_socklen_t len, void* data)
{
    const auto* q = static_cast<const DnsPendingQuery*>(data);
    if (addr && addr->sa_family == AF_INET6 && len >= ares_socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 zoned;
        std::memcpy(&zoned, addr, sizeof zoned);
        if (zoned.sin6_scope_id == 0) zoned.sin6_scope_id = q->scopeId;
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&zoned), sizeof zoned);
    }
    return ::connect(fd, addr, len);
}
// A plain call, filling a slot of the table.
ares_ssize_t ZoneRecvFrom(ares_socket_t fd, void* buf, size_t len, int flags, sockaddr* from, ares_socklen_t* fromLen,
                          void*)
{
    return ::recvfrom(fd, buf, len, flags, from, fromLen);
}
ares_ssize_t ZoneSendv(ares_socket_t fd, const iovec* vec, int count, void*) { return ::writev(fd, vec, count); }
// The entries follow the fields of ares_socket_functions: open, close, connect, receive, send.
const ares_socket_functions kZoneSockets{ZoneSocket, ZoneClose, ZoneConnect, ZoneRecvFrom, ZoneSendv};

bool ServerFromSockaddr(const sockaddr_storage& sa, ares_addr_port_node& node)
{
    node = ares_addr_port_node{};
    if (sa.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
        node.family = AF_INET;
        node.addr.addr4 = in.sin_addr;
        // Port 0 means the DNS port 53; UDP and TCP use the same port. Any other address family
        // returns false.
        node.udp_port = node.tcp_port = in.sin_port ? ntohs(in.sin_port) : 53;
        return true;
    }
    if (sa.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
        node.family = AF_INET6;
        std::memcpy(&node.addr.addr6, &in6.sin6_addr, sizeof in6.sin6_addr);
        node.udp_port = node.tcp_port = in6.sin6_port ? ntohs(in6.sin6_port) : 53;
        return true;
    }
    return false;
}

} // namespace

DWORD DnsGiveUpMs(DWORD timeLimitMs)
{
    if (timeLimitMs == 0) return kDnsQueryGiveUpMs;
    // Limit 0 means the default. Otherwise the margin is added and the sum capped at INT_MAX
    // because it goes into an int timeout: 5000 gives 5000 + kDnsGiveUpMarginMs.
    return static_cast<DWORD>(std::min<std::uint64_t>(std::uint64_t(timeLimitMs) + kDnsGiveUpMarginMs, INT_MAX));
}

DWORD DnsQueryEx(const DnsQueryRequest* request, DnsQueryResult* results, DnsQueryCancel* cancel)
{
    if (!results) return ERROR_INVALID_PARAMETER;
    // On each early return the result is written here and no completion routine is called; only
    // the path that starts the thread returns DNS_REQUEST_PENDING.
    auto finish = [&](DWORD status) {
        results->QueryStatus = status;
        results->pQueryRecords = nullptr;
        return status;
    };
    if (!request || request->Version != DNS_QUERY_REQUEST_VERSION1 || !request->QueryName ||
        !request->pQueryCompletionCallback)
        return finish(ERROR_INVALID_PARAMETER);
    const DnsAddrArray* list = request->pDnsServerList;
    // A count above the list's own capacity is refused too.
    if (list && (list->AddrCount > list->MaxCount || list->AddrCount > 1))
        return finish(ERROR_INVALID_PARAMETER); // one entry is all our list type holds

    auto q = std::make_shared<DnsPendingQuery>();
    // Non-blocking, so RunPending's drain read never waits.
    q->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (q->wakeFd < 0) return finish(ERROR_NOT_ENOUGH_MEMORY);

    ares_options opts{};
    opts.flags = ARES_FLAG_NOCHECKRESP; // error codes reach us as replies, not as a next try
    opts.timeout = static_cast<int>(DnsGiveUpMs(request->TimeLimitMs));
    // One try, so the timeout above bounds the whole query.
    opts.tries = 1;
    int rc = ares_init_options(&q->channel, &opts, ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
    if (rc != ARES_SUCCESS) {
        // Cleared so the destructor does not destroy a channel that was not set up.
        q->channel = nullptr;
        return finish(StatusFromAres(rc));
    }
    if (list && list->AddrCount == 1) {
        ares_addr_port_node node;
        if (!ServerFromSockaddr(list->AddrArray[0].MaxSa, node)) return finish(ERROR_INVALID_PARAMETER);
        rc = ares_set_servers_ports(q->channel, &node);
        if (rc != ARES_SUCCESS) return finish(StatusFromAres(rc));
        if (node.family == AF_INET6) {
            // ares_addr_port_node has no zone field, so the zone is read from the caller's
            // address; socket functions go in only when there is a zone, with the query as their
            // data for ZoneConnect.
            q->scopeId = reinterpret_cast<const sockaddr_in6&>(list->AddrArray[0].MaxSa).sin6_scope_id;
            if (q->scopeId != 0) ares_set_socket_functions(q->channel, &kZoneSockets, q.get());
        }
    }
    unsigned char* qbuf = nullptr;
    int qlen = 0;
    // Class 1, query id 0, recursion desired, and 0 for the UDP size so no EDNS record is added.
    rc = ares_create_query(request->QueryName, 1 /* IN */, request->QueryType, 0, 1, &qbuf, &qlen, 0);
    if (rc != ARES_SUCCESS) return finish(StatusFromAres(rc));
    ares_send(q->channel, qbuf, qlen, OnAresReply, q.get());
    ares_free_string(qbuf);
    // OnAresReply already ran inside ares_send. No thread follows, so even a success status is
    // turned into a failure.
    if (q->done) { // failed before anything was sent
        const DWORD status = q->status;
        return finish(status == DNS_STATUS_SUCCESS ? ERROR_GEN_FAILURE : status);
    }

    // The cancel handle takes a share of the query, so it stays valid for DnsCancelQuery even
    // after the thread has finished.
    if (cancel) cancel->Reserved = q;
    try {
        // The thread gets its own copy of the shared_ptr and is detached, so the completion
        // routine is the only sign that the query ended. std::thread throws on failure to start,
        // and the handle's share is dropped again.
        std::thread(RunPending, q, results, request->pQueryCompletionCallback, request->pQueryContext).detach();
    } catch (const std::exception&) {
        if (cancel) cancel->Reserved.reset();
        return finish(ERROR_NOT_ENOUGH_MEMORY);
    }
    return DNS_REQUEST_PENDING;
}

DWORD DnsCancelQuery(DnsQueryCancel* cancel)
{
    if (!cancel || !cancel->Reserved) return ERROR_INVALID_PARAMETER;
    // The flag is set before the eventfd is written, so the loop woken by the write already sees
    // it.
    cancel->Reserved->cancel.store(true);
    (void)::eventfd_write(cancel->Reserved->wakeFd, 1);
    return ERROR_SUCCESS;
}

} // namespace ZUMO::Platform
