// The program's lookups on a line whose resolver does not answer (the lab's
// `--names silent`: each lookup of the system resolver would wait about
// 20 s): every caller's wait ends at the program's stop, with the stop's
// error, and leaves no registered worker waiting.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include "common/workers.h"
#include "net/httpclient.h"
#include "net/isp.h"
#include "net/latencyprobe.h"
#include "support/icmp_lab.h"
#include "velmora_settings.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

TEST(SilentResolverLab, EveryCallersLookupEndsAtTheStop)
{
    ASSERT_TRUE(icmp_lab::Set("--names silent"));
    icmp_lab::ResetOnExit reset;
    const struct {
        const char* name;
        std::function<error_code()> call;
    } cases[] = {
        {"the web service's GET",
         [] {
             error_code ec;
             ZUMO::NET::detail::HttpGet(ZUMO::Settings::kWebHost, "/app/get_testid2.aspx", ec, {});
             return ec;
         }},
        {"the web service's POST",
         [] {
             error_code ec;
             ZUMO::NET::detail::HttpPost(ZUMO::Settings::kWebHost, "/app/report.aspx", "a=1", ec, {});
             return ec;
         }},
        {"the WHOIS server",
         [] {
             error_code ec;
             ZUMO::NET::detail::GetIsp(ZUMO::Settings::kWhoisHost, "192.0.2.2", ec, {});
             return ec;
         }},
        {"the probe host",
         [] {
             error_code ec;
             ZUMO::NET::httpclient().dnsresolve(ZUMO::NET::ProbeHostName(), "21", ec);
             return ec;
         }},
    };
    auto& workers = ZUMO::WorkerRegistry::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        error_code ec;
        std::atomic<bool> ended{false};
        const auto began = Clock::now();
        // On a registered worker, as the program's calls run.
        ASSERT_TRUE(workers.Start(c.name, [&] {
            ec = c.call();
            ended.store(true);
        }));
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(ended.load()) << "the lookup did not wait for the resolver";
        workers.RequestStop();
        const bool joined = workers.JoinAll(5s);
        const auto took = Clock::now() - began;
        EXPECT_TRUE(joined) << "the worker still waited for the resolver after the stop";
        if (!joined) workers.JoinAll(60s); // ec is the worker's until it ends
        EXPECT_EQ(ec, boost::asio::error::operation_aborted) << ec.message();
        EXPECT_LT(took, 5500ms);
        workers.ClearStop();
    }
}

} // namespace
