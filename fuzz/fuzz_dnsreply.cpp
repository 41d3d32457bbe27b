// A DNS reply is whatever a resolver (or anyone on the path) sends: the walk
// must never read past it, and what it hands out must be whole records that
// the completion's printers can show, at a cost bounded whatever the packet
// repeats (fuzz-smoke runs this target under a memory limit).
#include <cstring>
#include <vector>

#include "fuzzinput.h"
#include "gCommon.h"
#include "platform/dnsquery.h"
#include "trace/nslookup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velmora_fuzz::InitWx();
    // Exactly as long as the input, so any over-read is caught.
    const std::vector<unsigned char> p(data, data + size);
    ZUMO::Platform::DnsReplyParse reply;
    std::string error;
    const bool ok = ZUMO::Platform::ParseDnsReply(p.empty() ? nullptr : p.data(), p.size(), reply, &error);
    if (!ok) {
        if (reply.records || error.empty()) __builtin_trap();
        return 0;
    }
    if (size < 12) __builtin_trap();
    int answers = 0, records = 0;
    for (const ZUMO::Platform::DnsRecord* r = reply.records; r; r = r->pNext) {
        if (r->Section() < ZUMO::Platform::DnsSectionAnswer) __builtin_trap();
        if (r->Section() == ZUMO::Platform::DnsSectionAnswer) ++answers;
        if (r->wDataLength > size) __builtin_trap();
        if (r->pName.size() > 4 * ZUMO::Platform::kDnsMaxNameOctets) __builtin_trap();
        ++records;
    }
    if (records > ZUMO::Platform::kDnsMaxReplyRecords) __builtin_trap();
    if (reply.recordsLeftOut == 0 ? answers != reply.answerCount : answers > reply.answerCount) __builtin_trap();
    ZUMO::Platform::DnsQueryResult result;
    result.QueryStatus = ZUMO::Platform::DnsReplyStatus(reply);
    result.pQueryRecords = reply.records;
    std::vector<wxString> a, aaaa;
    const std::string text = ZUMO::Trace::DescribeDnsResult(result, a, aaaa);
    if (text.empty() || text.size() > 128 * 1024) __builtin_trap();
    ZUMO::Platform::DnsFree(reply.records, ZUMO::Platform::DnsFreeRecordList);
    return 0;
}
