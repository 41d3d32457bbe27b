/*
 * Builds DNS reply packets as byte vectors, and records what the DNS steps send to the trace
 * window so tests can check it. Put16 and Put32 write big-endian integers, and Name, Ip4, Ip6,
 * U16, U32 and Str turn values into wire fields. Cat joins those fields, while Reply builds a
 * whole message from a header, one question and three record sections. RecordingSink implements
 * ITraceSink and stores every memo, gauge value, pulse and timer call under one mutex, because the
 * steps may call it from another thread.
 */
#pragma once
// DNS reply packets built byte by byte, and a sink that records what the
// DNS steps tell the window.
#include <arpa/inet.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "trace/tracesink.h"

namespace dns_test {

using Bytes = std::vector<std::uint8_t>;

// Only the low 16 bits are written, high byte first, so 0x8183 becomes 0x81 then 0x83.
inline void Put16(Bytes& b, unsigned v)
{
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}
inline void Put32(Bytes& b, std::uint32_t v)
{
    // High half first, which keeps the whole 32-bit value in network order.
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}
// A name as labels; "@12" is a compression pointer to offset 12.
inline Bytes Name(const std::string& dotted)
{
    Bytes b;
    if (dotted.size() > 1 && dotted[0] == '@') {
        Put16(b, 0xC000 | unsigned(std::stoi(dotted.substr(1))));
        return b;
    }
    // Splits the name on dots and puts each label's length before it, so "a.bc" becomes 01 'a' 02
    // 'b' 'c' 00. An empty string gives only the closing zero, which is the root name.
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        b.push_back(std::uint8_t(dot - start));
        b.insert(b.end(), dotted.begin() + long(start), dotted.begin() + long(dot));
        start = dot + 1;
    }
    b.push_back(0);
    return b;
}
inline Bytes Ip4(const char* text)
{
    Bytes b(4);
    ::inet_pton(AF_INET, text, b.data());
    return b;
}
inline Bytes Ip6(const char* text)
{
    Bytes b(16);
    ::inet_pton(AF_INET6, text, b.data());
    return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
inline Bytes U16(unsigned v)
{
    Bytes b;
    Put16(b, v);
    return b;
}
inline Bytes U32(std::uint32_t v)
{
    Bytes b;
    Put32(b, v);
    return b;
}
inline Bytes Str(const std::string& s)
{
    // One length byte followed by the text, the DNS character-string form used inside record data
    // such as TXT.
    Bytes b{std::uint8_t(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// One resource record for Reply. name is given in the form Name accepts, type is the DNS type
// number, data is the raw RDATA, and the class is always written as 1.
struct Rr {
    std::string name;
    unsigned type;
    Bytes data;
    std::uint32_t ttl = 300;
};

// A reply: id, RCODE, one question, then the three sections.
inline Bytes Reply(unsigned id, unsigned rcode, const std::string& qname, unsigned qtype, const std::vector<Rr>& answer,
                   const std::vector<Rr>& authority = {}, const std::vector<Rr>& additional = {})
{
    Bytes b;
    Put16(b, id);
    // The RCODE goes in the low four bits, so rcode 3 gives 0x8183 and rcode 5 gives 0x8185.
    Put16(b, 0x8180 | rcode); // response, recursion desired and available
    // QDCOUNT is fixed at 1, and the three counts that follow come from the section vector sizes,
    // so the header always matches what is appended.
    Put16(b, 1);
    Put16(b, unsigned(answer.size()));
    Put16(b, unsigned(authority.size()));
    Put16(b, unsigned(additional.size()));
    const Bytes q = Name(qname);
    b.insert(b.end(), q.begin(), q.end());
    Put16(b, qtype);
    // Question class 1 (IN).
    Put16(b, 1);
    // Sections are written as answer, then authority, then additional. An owner of "@12" points at
    // the question name, which starts right after the 12-byte header.
    for (const auto* section : {&answer, &authority, &additional})
        for (const Rr& r : *section) {
            const Bytes n = Name(r.name);
            b.insert(b.end(), n.begin(), n.end());
            Put16(b, r.type);
            Put16(b, 1);
            Put32(b, r.ttl);
            Put16(b, unsigned(r.data.size()));
            b.insert(b.end(), r.data.begin(), r.data.end());
        }
    return b;
}

// Everything the steps tell the window, in order.
class RecordingSink : public ZUMO::Trace::ITraceSink {
public:
    struct Memo {
        ZUMO::Trace::Page page;
        wxString text;
    };
    // Memos are kept in call order together with their page, so Page() can later rebuild each
    // page's text.
    void AppendMemo(ZUMO::Trace::Page page, const wxString& text) override
    {
        Locked([&] { memos.push_back({page, text}); });
    }
    // ShowPage and MessageBox record nothing.
    void ShowPage(ZUMO::Trace::Page page) override {}
    void UpdateGauge(int value) override { Locked([&] { gauge.push_back(value); }); }
    void GaugePulse() override { Locked([&] { ++pulses; }); }
    void StartGaugeTimer(float step) override { Locked([&] { timerSteps.push_back(step); }); }
    void StopGaugeTimer() override { Locked([&] { ++timerStops; }); }
    void MessageBox(const wxString&, const wxString&) override {}

    // The memo texts of one page, joined.
    wxString Page(ZUMO::Trace::Page page) const
    {
        std::lock_guard<std::mutex> lock(m);
        wxString all;
        for (const Memo& memo : memos)
            if (memo.page == page) all += memo.text;
        return all;
    }

    template <class Fn>
    void Locked(Fn&& fn)
    {
        std::lock_guard<std::mutex> lock(m);
        fn();
    }

    // Guards every field below. It is mutable so the const Page() can lock it. Tests read the
    // public fields directly once the step under test has returned.
    mutable std::mutex m;
    std::vector<Memo> memos;
    std::vector<int> gauge;
    std::vector<float> timerSteps;
    int pulses = 0;
    int timerStops = 0;
};

} // namespace dns_test
