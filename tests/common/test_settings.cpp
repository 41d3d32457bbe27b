// The generated settings header agrees with config/deployment.env and
// config/protocol.txt, and its encoded texts decode by the letter-pair rule.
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

TEST(Settings, DeploymentDefaultsAndEncodedHosts)
{
    auto env = ReadKeyValueFile(velmora_test::SourceDir() + "/config/deployment.env");
    using namespace ZUMO::Settings;
    EXPECT_EQ(env["WEB_HOST"], kWebHost);
    EXPECT_EQ(env["FTP_HOST"], kFtpHost);
    EXPECT_EQ(env["FTP_USER"], kFtpUser);
    EXPECT_EQ(env["FTP_PASSWORD"], kFtpPassword);
    EXPECT_EQ(env["IPECHO_HOST"], Letters(kIpEchoHostEncoded));
    EXPECT_EQ(env["PING_HOST"], Letters(kPingHostEncoded));
    EXPECT_EQ(env["ROUTE_PROBE_V4_2"], Letters(kRouteProbeV4Encoded[1]));
    EXPECT_EQ(env["ROUTE_PROBE_V6_1"], Letters(kRouteProbeV6Encoded[0]));
    EXPECT_EQ("http://" + env["WEB_HOST"] + "/app/trace_report.aspx", Letters(kTraceReportUrlEncoded));
    EXPECT_EQ(env["RESOLVER_PUBLIC_V6"], kResolvers[3]);
    EXPECT_EQ(env["TRACE_TARGET_3"], kTraceTargets[2]);
    for (char c : std::string(kIpEchoHostEncoded)) EXPECT_TRUE(c >= 'a' && c <= 'p');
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
