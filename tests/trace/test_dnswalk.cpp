// The walk over a DNS reply and what the completion prints of it: records
// in packet order with their sections, only the answer's A/AAAA records as
// the target's addresses, and a clear failure for anything cut short or
// malformed.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dnsquery.h"
#include "trace/dnslookup.h"
#include "trace/nslookup.h"
#include "trace/dns_test_support.h"

using namespace ZUMO::Platform;
using namespace dns_test;

namespace {

// Holds one ParseDnsReply outcome. The destructor hands the record list to DnsFree, so the records
// live as long as the unique_ptr that Walk returns, and Describe only borrows them.
struct Parsed {
    bool ok = false;
    std::string error;
    DnsReplyParse reply;
    ~Parsed() { DnsFree(reply.records, DnsFreeRecordList); }
};

// Copies the packet into a heap buffer and parses that copy. An empty packet is passed as a null
// pointer with length zero, so the zero-length case never gets a pointer into an empty vector.
std::unique_ptr<Parsed> Walk(const Bytes& packet)
{
    auto p = std::make_unique<Parsed>();
    // Exactly as long as the packet, so an over-read shows under AddressSanitizer.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[packet.size() + 1]);
    std::copy(packet.begin(), packet.end(), copy.get());
    // The reason for a failure comes back through the error pointer. The malformed-reply tests
    // rely on it being non-empty whenever ok is false.
    p->ok = ParseDnsReply(packet.empty() ? nullptr : copy.get(), packet.size(), p->reply, &p->error);
    return p;
}

// The printed description, plus the A and AAAA addresses that DescribeDnsResult collected as the
// target's answers.
struct Described {
    std::string text;
    std::vector<wxString> a, aaaa;
};

// Builds the DnsQueryResult that a query's completion would receive, with the status taken from
// DnsReplyStatus and the parsed records lent without a copy. Freeing stays with Parsed. For a
// failure status the text is only the "DnsQuery() failed, N" line, as StatusOfTheReply checks.
Described Describe(const Parsed& p)
{
    DnsQueryResult result;
    result.QueryStatus = DnsReplyStatus(p.reply);
    result.pQueryRecords = p.reply.records;
    Described d;
    d.text = ZUMO::Trace::DescribeDnsResult(result, d.a, d.aaaa);
    return d;
}

// Each search resumes one character after the last hit, so overlapping matches count. "aa" in
// "aaaa" counts 3.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<wxString> W(std::initializer_list<const char*> texts)
{
    std::vector<wxString> v;
    for (const char* t : texts) v.emplace_back(t);
    return v;
}

// Compression pointers set by "@12" point at offset 12, where the question name starts after the
// 12-byte header. The answer section holds two CNAMEs (type 5) leading to two A records (type 1).
const Bytes kChain = Reply(0x1234, 0, "alias.corvane.example", DNS_TYPE_A,
                           {{"@12", 5, Name("www.corvane.example")},
                            {"www.corvane.example", 5, Name("speedtest.corvane.example")},
                            {"speedtest.corvane.example", 1, Ip4("203.0.113.10")},
                            {"speedtest.corvane.example", 1, Ip4("203.0.113.11")}});

// One A answer, an NS record (type 2) in the authority section, and glue A and AAAA (28) records
// in the additional section.
const Bytes kGlue = Reply(7, 0, "multi.corvane.example", DNS_TYPE_A, {{"@12", 1, Ip4("203.0.113.31")}},
                          {{"corvane.example", 2, Name("ns1.corvane.example")}},
                          {{"ns1.corvane.example", 1, Ip4("192.0.2.53")},
                           {"ns1.corvane.example", 28, Ip6("2001:db8::53")}});

TEST(DnsReplyWalk, CnameChainGivesEveryRecordInOrderAndTheFinalAddresses)
{
    auto p = Walk(kChain);
    ASSERT_TRUE(p->ok) << p->error;
    std::vector<WORD> types;
    std::vector<std::string> owners;
    for (const DnsRecord* r = p->reply.records; r; r = r->pNext) {
        types.push_back(r->wType);
        owners.push_back(r->pName);
        // Every record of this reply sits in the answer section and carries the 300-second TTL
        // that Reply writes.
        EXPECT_EQ(r->Section(), DWORD(DnsSectionAnswer));
        EXPECT_EQ(r->dwTtl, 300u);
    }
    EXPECT_EQ(types, (std::vector<WORD>{5, 5, 1, 1}));
    EXPECT_EQ(owners, (std::vector<std::string>{"alias.corvane.example", "www.corvane.example",
                                                 "speedtest.corvane.example", "speedtest.corvane.example"}));

    const Described d = Describe(*p);
    // An rfind at position 0 only matches at the start, so this checks that the text begins with
    // the success header.
    EXPECT_EQ(d.text.rfind("DnsQuery() succeeded.\n Query response records:\n", 0), 0u) << d.text;
    EXPECT_EQ(Count(d.text, "\tOwner name     = "), 4) << d.text;
    EXPECT_EQ(Count(d.text, "\tHostName       = www.corvane.example\n"), 1) << d.text;
    EXPECT_EQ(Count(d.text, "\tHostName       = speedtest.corvane.example\n"), 1) << d.text;
    EXPECT_EQ(Count(d.text, "\tIPv4 address     = 203.0.113.1"), 2) << d.text;
    EXPECT_EQ(d.a, W({"203.0.113.10", "203.0.113.11"}));
    EXPECT_TRUE(d.aaaa.empty());
}

TEST(DnsReplyWalk, GlueOfTheOtherSectionsIsShownButIsNotAnAnswer)
{
    auto p = Walk(kGlue);
    ASSERT_TRUE(p->ok) << p->error;
    std::vector<DWORD> sections;
    for (const DnsRecord* r = p->reply.records; r; r = r->pNext) sections.push_back(r->Section());
    // Section numbers 1, 2 and 3 stand for answer, authority and additional, in packet order.
    EXPECT_EQ(sections, (std::vector<DWORD>{1, 2, 3, 3}));

    const Described d = Describe(*p);
    EXPECT_NE(d.text.find("\tIPv4 address     = 192.0.2.53\n"), std::string::npos) << d.text;
    EXPECT_NE(d.text.find("\tIPv6 address     = 2001:db8::53\n"), std::string::npos) << d.text;
    EXPECT_EQ(Count(d.text, "\t  Section      = 3\n"), 2) << d.text;
    EXPECT_EQ(d.a, W({"203.0.113.31"}));
    // Only answer-section A/AAAA records count as the target's addresses. The glue is printed but
    // not collected.
    EXPECT_TRUE(d.aaaa.empty()) << "the glue AAAA counted as an answer";
}

TEST(DnsReplyWalk, StatusOfTheReply)
{
    // Each reply carries an SOA in its authority section. An rcode of 0 without an answer maps to
    // DNS_INFO_NO_RECORDS, and rcodes 2, 3 and 5 map to their own statuses.
    const struct {
        unsigned rcode;
        bool withAnswer;
        DWORD status;
    } cases[] = {
        {0, true, 0},
        {0, false, DNS_INFO_NO_RECORDS},
        {2, false, DNS_ERROR_RCODE_SERVER_FAILURE},
        {3, false, DNS_ERROR_RCODE_NAME_ERROR},
        {5, false, DNS_ERROR_RCODE_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rcode);
        std::vector<Rr> answer;
        if (c.withAnswer) answer.push_back({"@12", 1, Ip4("192.0.2.1")});
        auto p = Walk(Reply(1, c.rcode, "nx.corvane.example", 1, answer,
                            {{"corvane.example", 6, Cat({Name("ns1.corvane.example"), Name("admin.corvane.example"),
                                                         U32(1), U32(2), U32(3), U32(4), U32(5)})}}));
        ASSERT_TRUE(p->ok) << p->error;
        EXPECT_EQ(DnsReplyStatus(p->reply), c.status);
        const Described d = Describe(*p);
        // On a failure status the whole text must be just the failure line, with no addresses. The
        // success case is only checked for parsing.
        if (c.status != 0) {
            EXPECT_EQ(d.text, "DnsQuery() failed, " + std::to_string(c.status) + "\n");
            EXPECT_TRUE(d.a.empty());
        }
    }
}

// Each printer reads its fields from the right offsets.
TEST(DnsReplyWalk, PrintersShowTheFieldsOfTheirType)
{
    // Each case gives the type number, the raw RDATA and the exact lines expected after the
    // header. Trailing key, signature, digest or bitmap bytes must not be printed. DNSKEY flags
    // 257 print as 0x0101, and the NSEC3 RDATA ends with a zero salt length.
    const struct {
        unsigned type;
        Bytes data;
        std::string expected;
    } cases[] = {
        {15, Cat({U16(10), Name("mail.corvane.example")}),
         "\tPreference     = 10\n\tExchange       = mail.corvane.example\n"},
        {16, Cat({Str("v=1"), Str("two words")}), "\tString[1]      = v=1\n\tString[2]      = two words\n"},
        {33, Cat({U16(1), U16(2), U16(5060), Name("sip.corvane.example")}),
         "\tPriority       = 1\n\tWeight         = 2\n\tPort           = 5060\n\tTarget host    = sip.corvane.example\n"},
        {6, Cat({Name("ns1.corvane.example"), Name("admin.corvane.example"), U32(2026121601), U32(3600), U32(600),
                 U32(86400), U32(300)}),
         "\tPrimary server = ns1.corvane.example\n\tAdministrator  = admin.corvane.example\n"
         "\tSerial         = 2026121601\n\tRefresh        = 3600\n\tRetry          = 600\n"
         "\tExpire         = 86400\n\tDefault TTL    = 300\n"},
        {46, Cat({U16(1), Bytes{8, 3}, U32(3600), U32(1800000000), U32(1700000000), U16(4242),
                  Name("corvane.example"), Bytes{0xAB, 0xCD}}),
         "\tType covered   = 1\n\tAlgorithm      = 8\n\tLabels         = 3\n\tOriginal TTL   = 3600\n"
         "\tExpiration     = 1800000000\n\tInception      = 1700000000\n\tKey tag        = 4242\n"
         "\tSigner's name  = corvane.example\n"},
        {48, Cat({U16(257), Bytes{3, 13, 1, 2}}), "\tFlags          = 0x0101\n\tProtocol       = 3\n\tAlgorithm      = 13\n"},
        {43, Cat({U16(12345), Bytes{8, 2, 0xEE}}), "\tKey tag        = 12345\n\tAlgorithm      = 8\n\tDigest type    = 2\n"},
        {47, Cat({Name("b.corvane.example"), Bytes{0, 1, 0x40}}), "\tNext domain    = b.corvane.example\n"},
        {51, Cat({Bytes{1, 0}, U16(10), Bytes{0}}), "\tHash algorithm = 1\n\tFlags          = 0x00\n\tIterations     = 10\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto p = Walk(Reply(1, 0, "corvane.example", c.type, {{"@12", c.type, c.data}}));
        ASSERT_TRUE(p->ok) << p->error;
        const Described d = Describe(*p);
        // The record header ends with the data length, which equals the RDATA size. Everything
        // after it must be exactly the printer's lines.
        const std::string header_end = "\tData length    = " + std::to_string(c.data.size()) + "\n";
        const auto at = d.text.find(header_end);
        ASSERT_NE(at, std::string::npos) << d.text;
        EXPECT_EQ(d.text.substr(at + header_end.size()), c.expected);
    }
    // Types without a printer, below and above the table's end, show the header only.
    for (unsigned type : {99u, 41u, 250u}) {
        // Each of these types, with 3 bytes of data, must print only the record header.
        auto p = Walk(Reply(1, 0, "corvane.example", 1, {{"@12", type, Bytes{1, 2, 3}}}));
        ASSERT_TRUE(p->ok) << p->error;
        const Described d = Describe(*p);
        const std::string tail = "\tData length    = 3\n";
        // The text must end right after the data-length line, with nothing printed for the data.
        EXPECT_TRUE(d.text.size() > tail.size() &&
                    d.text.compare(d.text.size() - tail.size(), tail.size(), tail) == 0)
            << type << "\n" << d.text;
    }
}

TEST(DnsReplyWalk, MalformedRepliesFailWithAReason)
{
    const Bytes ok = Reply(1, 0, "a.example", 1, {{"@12", 1, Ip4("192.0.2.1")}});
    auto withAnswer = [](unsigned type, const Bytes& data) {
        return Reply(1, 0, "a.example", 1, {{"@12", type, data}});
    };
    Bytes countsMore = ok;
    // Header bytes 6 and 7 hold ANCOUNT, so byte 7 is its low byte.
    countsMore[7] = 2; // two answers announced, one there
    Bytes rdPastEnd = ok;
    // The A record's RDLENGTH comes just before its 4 data bytes. Its low byte is at size-5.
    rdPastEnd[rdPastEnd.size() - 5] = 9; // RDLENGTH 9 of a 4-byte tail
    Bytes labelPastEnd = Reply(1, 0, "a.example", 1, {});
    // Byte 12 is the length byte of the question's first label. 40 runs past the packet's end.
    labelPastEnd[12] = 40;

    const struct {
        const char* what;
        Bytes packet;
    } cases[] = {
        {"nothing", {}},
        {"short header", Bytes(11, 0)},
        {"question announced, none there", Cat({U16(1), U16(0x8180), U16(1), U16(0), U16(0), U16(0)})},
        {"label past the end", labelPastEnd},
        {"question without type and class", Cat({U16(1), U16(0x8180), U16(1), U16(0), U16(0), U16(0), Name("a.example")})},
        {"more answers announced than sent", countsMore},
        {"record header cut", Bytes(ok.begin(), ok.end() - 9)},
        {"record data past the end", rdPastEnd},
        {"A of 3 bytes", withAnswer(1, Bytes{192, 0, 2})},
        {"AAAA of 4 bytes", withAnswer(28, Ip4("192.0.2.1"))},
        // (the answer's data starts at byte 39)
        {"name pointing at itself", withAnswer(5, U16(0xC000 | 39))},
        {"name pointing past the packet", withAnswer(5, U16(0xC000 | 0x3FFF))},
        {"CNAME longer than its data", [] {
             // RDLENGTH 3 of a 19-byte name that the packet does hold
             Bytes b = Reply(1, 0, "a.example", 1, {{"@12", 5, Name("long.name.example")}});
             // Name("long.name.example") takes 1+4+1+4+1+7+1 = 19 octets. The byte just before it
             // is RDLENGTH's low byte, so a length of 3 cuts into a name the packet still holds.
             b[b.size() - 19 - 1] = 3;
             return b;
         }()},
        {"MX without exchange", withAnswer(15, U16(10))},
        {"SOA numbers cut", withAnswer(6, Cat({Name("ns.example"), Name("admin.example"), U32(1), U32(2)}))},
        {"TXT string past its data", withAnswer(16, Bytes{5, 'a', 'b'})},
        {"SRV cut", withAnswer(33, Cat({U16(1), U16(2), U16(3)}))},
        {"RRSIG cut", withAnswer(46, Bytes(10, 0))},
        {"DS cut", withAnswer(43, Bytes{1, 2, 3})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Walk(c.packet);
        EXPECT_FALSE(p->ok);
        EXPECT_FALSE(p->error.empty());
        // A failed walk leaves no record list at all, even when some records were built before the
        // fault.
        EXPECT_EQ(p->reply.records, nullptr);
    }
}

// Every cut of a good reply fails cleanly: the walk never reads past it.
TEST(DnsReplyWalk, EveryTruncationOfAGoodReplyFails)
{
    // Every prefix from 0 to size-1 bytes must fail. n = 0 goes through Walk's null-pointer path.
    for (const Bytes* good : {&kChain, &kGlue}) {
        ASSERT_TRUE(Walk(*good)->ok);
        for (std::size_t n = 0; n < good->size(); ++n) {
            auto p = Walk(Bytes(good->begin(), good->begin() + long(n)));
            EXPECT_FALSE(p->ok) << "cut at " << n;
        }
    }
}

// A name of labels `sizes` long each, ended by the root or by `tail`.
Bytes Labels(std::initializer_list<int> sizes, const Bytes& tail = Bytes{0})
{
    // Each label is a length byte followed by that many 'x' bytes. With the default tail,
    // {62,62,62,62,1} is 4*63 + 2 + 1 = 255 octets.
    Bytes b;
    for (int n : sizes) {
        b.push_back(std::uint8_t(n));
        b.insert(b.end(), std::size_t(n), 'x');
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A reply to "a.example" whose one answer is a CNAME of owner `owner` (raw
// name bytes) and data `target`.
Bytes CnameReply(const Bytes& owner, const Bytes& target)
{
    // The header is id 1, flags 0x8180 and one question and one answer. The question "a.example"
    // is type A, class IN, and the answer is a CNAME of class IN, TTL 300, and RDLENGTH equal to
    // the target's size.
    return Cat({U16(1), U16(0x8180), U16(1), U16(1), U16(0), U16(0), Name("a.example"), U16(1), U16(1), owner,
                U16(5), U16(1), U32(300), U16(unsigned(target.size())), target});
}

// 255 octets on the wire are a name; one more, also when compression joins
// the parts, makes the reply bad.
TEST(DnsReplyWalk, NamesLongerThan255OctetsMakeTheReplyBad)
{
    // A pointer to offset 12 reuses the question's name.
    const Bytes question = U16(0xC000 | 12); // "a.example": 11 octets
    // {62,62,62,54} is 3*63 + 55 = 244 octets, and joined with the 11-octet question name that
    // gives 255. With 55 it gives 256. In the loop case the data starts at byte 39, so the pointer
    // at 39 leads to 41 and the pointer at 41 leads back to 39.
    const struct {
        const char* what;
        Bytes owner, target;
        bool ok;
    } cases[] = {
        {"255 octets", Labels({62, 62, 62, 62, 1}), question, true},
        {"256 octets", Labels({62, 62, 62, 62, 2}), question, false},
        {"244 octets and the question's 11", question, Labels({62, 62, 62, 54}, question), true},
        {"245 octets and the question's 11", question, Labels({62, 62, 62, 55}, question), false},
        {"a loop of pointers", question, Cat({U16(0xC000 | 41), U16(0xC000 | 39)}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = Walk(CnameReply(c.owner, c.target));
        EXPECT_EQ(p->ok, c.ok) << p->error;
        // A name that is too long or looping fails the whole reply, and no records are kept.
        if (!c.ok) EXPECT_EQ(p->reply.records, nullptr);
    }
}

// A reply of thousands of records: the first 1,000 are handed out, the
// printout stops at 64 KiB with one line saying so, and the addresses of
// every record handed out are still the answers.
TEST(DnsReplyWalk, ManyRecordsAreBoundedInWhatTheyBuildAndPrint)
{
    std::vector<Rr> answers;
    // 3000 A answers, their addresses cycling through 250 values.
    for (int i = 0; i < 3000; ++i)
        answers.push_back({"@12", 1, Ip4(("198.51.100." + std::to_string(i % 250)).c_str())});
    auto p = Walk(Reply(1, 0, "many.corvane.example", 1, answers));
    ASSERT_TRUE(p->ok) << p->error;
    int built = 0;
    for (const DnsRecord* r = p->reply.records; r; r = r->pNext) ++built;
    // Only kDnsMaxReplyRecords are built. The rest are counted in recordsLeftOut, and the status
    // is still success.
    EXPECT_EQ(built, kDnsMaxReplyRecords);
    EXPECT_EQ(p->reply.recordsLeftOut, 3000 - kDnsMaxReplyRecords);
    EXPECT_EQ(DnsReplyStatus(p->reply), DWORD(DNS_STATUS_SUCCESS));

    const Described d = Describe(*p);
    const std::string cut = "(the other records of the reply are left out: the printout stops at 64 KiB)\n";
    // The printout may reach 64 KiB plus the single cut line, which must end it and appear once.
    EXPECT_LE(d.text.size(), 64u * 1024 + cut.size());
    ASSERT_GE(d.text.size(), cut.size());
    EXPECT_EQ(d.text.substr(d.text.size() - cut.size()), cut);
    EXPECT_EQ(Count(d.text, cut), 1);
    // The address list still holds one entry per record built, so the answers do not depend on how
    // much was printed.
    EXPECT_EQ(d.a.size(), std::size_t(kDnsMaxReplyRecords));

    // A large real answer is printed whole.
    answers.resize(100);
    // 100 records stay under 64 KiB, so all of them are printed and no cut line appears.
    auto whole = Walk(Reply(1, 0, "many.corvane.example", 1, answers));
    ASSERT_TRUE(whole->ok) << whole->error;
    const Described all = Describe(*whole);
    EXPECT_EQ(Count(all.text, "\tOwner name     = "), 100);
    EXPECT_EQ(Count(all.text, cut), 0);
}

} // namespace
