// dnsresolve inside the lab's subscriber namespace, whose only resolver is
// the lab's DNS and whose interfaces carry IPv4 and IPv6 (so the
// address-configured flag keeps both families).
#include <utility>

#include <net/if.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/requestcode.h"
#include "gCommon.h"
#include "net/descramble.h"
#include "net/httpclient.h"
#include "velmora_settings.h"

namespace {

// ok means dnsresolve set no error; v4 and v6 mean that family's entry is non-empty.
struct Case {
    std::string host;
    bool ok;
    bool v4, v6;
};

TEST(DnsResolveLab, FamiliesOfNamesAndLiterals)
{
    // The configured names resolve through the lab's DNS to both families. Address literals yield
    // only their own family. An unknown name or an empty one must set an error.
    const Case cases[] = {
        {ZUMO::Settings::kWebHost, true, true, true},
        {ZUMO::Settings::kFtpHost, true, true, true},
        {"2001:db8:ffff::1", true, false, true},   // an address with only an IPv6 form
        {"192.0.2.77", true, true, false},
        {"nosuch.corvane.example", false, false, false},
        {"", false, false, false},  // no name is no host, not this machine
    };
    for (const auto& c : cases) {
        boost::system::error_code ec;
        KeyValueMap r = ZUMO::NET::httpclient().dnsresolve(c.host, "80", ec);
        SCOPED_TRACE(c.host);
        EXPECT_EQ(!ec, c.ok) << ec.message();
        // Even on error, the result holds exactly two entries, one per family key.
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(!MapValueOrEmpty(r, "IPv4").empty(), c.v4) << MapValueOrEmpty(r, "IPv4").utf8_string();
        EXPECT_EQ(!MapValueOrEmpty(r, "IPv6").empty(), c.v6) << MapValueOrEmpty(r, "IPv6").utf8_string();
    }
}

TEST(DnsResolveLab, ScopeIdentifierIsKeptAfterAPercentSign)
{
    // Takes the first interface other than loopback; the list returned by if_nameindex ends at an
    // entry whose index is 0.
    std::string ifname;
    if (auto* list = if_nameindex()) {
        for (auto* i = list; i->if_index; ++i)
            if (std::string(i->if_name) != "lo") {
                ifname = i->if_name;
                break;
            }
        if_freenameindex(list);
    }
    ASSERT_FALSE(ifname.empty()) << "no interface besides loopback";
    boost::system::error_code ec;
    // A link-local literal with a scope; the IPv6 entry must keep "%ifname" verbatim and leave
    // IPv4 empty.
    KeyValueMap r = ZUMO::NET::httpclient().dnsresolve("fe80::1%" + ifname, "21", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(MapValueOrEmpty(r, "IPv6"), wxString("fe80::1%" + ifname));
    EXPECT_EQ(MapValueOrEmpty(r, "IPv4"), "");
}

// The public calls (port 80, built-in names) against the lab's stand-in.
TEST(HttpClientLab, PublicCallsReachTheProviderByItsNamesAndAddresses)
{
    // http_get stores the session cookie through gpCom, so a gCommon must be installed before the
    // first call; it is reset at the end.
    auto state = std::make_unique<ZUMO::gCommon>();
    gpCom = state.get();
    ZUMO::NET::httpclient client;
    boost::system::error_code ec;
    std::string body = client.http_get(ZUMO::Settings::kWebHost,
                                       "/app/get_testid2.aspx?APP_Platform=windows&App_ver=3.0.3", ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_NE(body.find("code="), std::string::npos);
    EXPECT_TRUE(gpCom->gszCookie.Get().StartsWith("CVSID="));

    // The echo host's name is kept encoded in the settings. Each family's address is then used as
    // the host, so each request travels over that family.
    KeyValueMap echo = client.dnsresolve(DecodeLetterPairs(ZUMO::Settings::kIpEchoHostEncoded), "80", ec);
    for (const char* family : {"IPv4", "IPv6"}) {
        const std::string address = MapValueOrEmpty(echo, family).utf8_string();
        ASSERT_FALSE(address.empty()) << family;
        const std::string reply = client.http_get(address, "/app/get_ip.aspx", ec);
        const KeyValueMap kv = ParseKeyValues(DescrambleReply(wxString::FromUTF8(reply)));
        // family[3] is '4' or '6', which picks the reply key; only an IPv6 WAN address may contain
        // ':'.
        const wxString wan = MapValueOrEmpty(kv, family[3] == '4' ? "wan_ipv4" : "wan_ipv6");
        EXPECT_FALSE(wan.empty()) << family << " " << reply;
        EXPECT_EQ(wan.Contains(":"), family[3] == '6') << wan.utf8_string();
    }

    // The report body is the request code built from the query string and the local address; a
    // reply without "envcode=" fails.
    const std::string reply = client.http_post(ZUMO::Settings::kWebHost, "/app/report.aspx",
                                               BuildRequestCode("App_ver=3.0.3&User_localip=192.0.2.10", "192.0.2.10")
                                                   .utf8_string(),
                                               ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_NE(reply.find("envcode="), std::string::npos) << reply;
    gpCom = nullptr;
}

} // namespace
