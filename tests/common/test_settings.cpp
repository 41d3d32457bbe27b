// The generated settings header: its deployment defaults keep to reserved
// names, documentation addresses and the default account, its encoded texts
// decode by the letter-pair rule, and it agrees with config/protocol.txt,
// which the provider's service reads too.
#include <arpa/inet.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/testenv.h"
#include "velmora_settings.h"

namespace {

std::map<std::string, std::string> ReadKeyValueFile(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Independent of the program's decoder: a = 0 ... p = 15, high nibble first.
std::string Letters(const std::string& letters)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < letters.size(); i += 2)
        out.push_back(static_cast<char>(((letters[i] - 'a') << 4) | (letters[i + 1] - 'a')));
    return out;
}

// A reserved name, so no build reaches a real host.
bool ExampleHost(const std::string& host)
{
    const std::string tail = ".example";
    return host.size() > tail.size() && host.compare(host.size() - tail.size(), tail.size(), tail) == 0 &&
           host.find_first_of(" /:") == std::string::npos;
}

// An address of the documentation ranges of its family.
bool DocumentationAddress(const std::string& text, int family)
{
    unsigned char a[16] = {};
    if (inet_pton(family, text.c_str(), a) != 1) return false;
    if (family == AF_INET6) return a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8;
    return (a[0] == 192 && a[1] == 0 && a[2] == 2) || (a[0] == 198 && a[1] == 51 && a[2] == 100) ||
           (a[0] == 203 && a[1] == 0 && a[2] == 113);
}

TEST(Settings, DeploymentDefaultsAndEncodedHosts)
{
    using namespace ZUMO::Settings;
    for (const char* host : {kWebHost, kFtpHost, kWhoisHost, kTraceTargets[0], kTraceTargets[1], kTraceTargets[2]})
        EXPECT_TRUE(ExampleHost(host)) << host;
    EXPECT_TRUE(ExampleHost(Letters(kIpEchoHostEncoded))) << Letters(kIpEchoHostEncoded);
    EXPECT_TRUE(ExampleHost(Letters(kPingHostEncoded))) << Letters(kPingHostEncoded);
    // The account of the default FTP server: three lower-case letters, the
    // password "jxq".
    EXPECT_EQ(std::string(kFtpPassword), "jxq");
    ASSERT_EQ(std::string(kFtpUser).size(), 3u);
    for (char c : std::string(kFtpUser)) EXPECT_TRUE(c >= 'a' && c <= 'z') << kFtpUser;
    // The default trace report goes to the web-service host.
    EXPECT_EQ(Letters(kTraceReportUrlEncoded), std::string("http://") + kWebHost + "/app/trace_report.aspx");
    // Resolvers: provider IPv4, public IPv4, provider IPv6, public IPv6.
    EXPECT_TRUE(DocumentationAddress(kResolvers[0], AF_INET)) << kResolvers[0];
    EXPECT_TRUE(DocumentationAddress(kResolvers[1], AF_INET)) << kResolvers[1];
    EXPECT_TRUE(DocumentationAddress(kResolvers[2], AF_INET6)) << kResolvers[2];
    EXPECT_TRUE(DocumentationAddress(kResolvers[3], AF_INET6)) << kResolvers[3];
    EXPECT_NE(std::string(kResolvers[0]), kResolvers[1]);
    EXPECT_NE(std::string(kResolvers[2]), kResolvers[3]);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(DocumentationAddress(Letters(kRouteProbeV4Encoded[i]), AF_INET)) << Letters(kRouteProbeV4Encoded[i]);
        EXPECT_TRUE(DocumentationAddress(Letters(kRouteProbeV6Encoded[i]), AF_INET6)) << Letters(kRouteProbeV6Encoded[i]);
    }
    for (const char* encoded : {kIpEchoHostEncoded, kPingHostEncoded, kTraceReportUrlEncoded})
        for (char c : std::string(encoded)) EXPECT_TRUE(c >= 'a' && c <= 'p') << encoded;
}

TEST(Settings, ProtocolConstantsAreWellFormed)
{
    auto proto = ReadKeyValueFile(velmora_test::SourceDir() + "/config/protocol.txt");
    using namespace ZUMO::Settings;
    EXPECT_EQ(proto["REPLY_KEY"], kReplyKey);
    EXPECT_EQ(proto["AUTH_TABLE"], kAuthCodeTable);
    EXPECT_EQ(proto["SUBSTITUTES"], std::string(kSubstitutes, 3));
    EXPECT_EQ(std::stoul(proto["MASK_PATTERN"].substr(8, 2), nullptr, 16), kMaskPattern[4]);
    // The auth letters must be told apart, and a substitute must not be a
    // Base64 character or the reply's own separators.
    EXPECT_EQ(std::set<char>(kAuthCodeTable, kAuthCodeTable + 12).size(), 12u);
    for (char c : kSubstitutes) {
        EXPECT_FALSE(std::isalnum(static_cast<unsigned char>(c))) << c;
        EXPECT_EQ(std::string("+/=;&").find(c), std::string::npos) << c;
    }
}

} // namespace
