// Overlapping samples and a restart while samples run: the sampler's one
// lock keeps its state whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gCommon.h"
#include "support/fakesys.h"
#include "sysinfo/systeminfo.h"

namespace {

TEST(SamplerThreads, OverlappingSamplesAndRestarts)
{
    // Both CPU lines stay fixed, so the samples see no change. MemAvailable of 1024 kB adds 1 to
    // the memory sum per sample.
    velmora_test::FakeTree tree;
    tree.Write("proc/stat", "cpu  10 0 0 100 0 0 0 0 0 0\ncpu0 5 0 0 50 0 0 0 0 0 0\ncpu1 5 0 0 50 0 0 0 0 0 0\n");
    tree.Write("proc/meminfo", "MemTotal: 1024 kB\nMemAvailable: 1024 kB\n");
    wxLog::EnableLogging(false);
    ZUMO::gCommon com;
    com.giNumberOfLogicalProcessors = 2;
    CpuLoadSampler cpu(tree.Roots());
    cpu.start_compute_cpu_loading(2);
    std::atomic<bool> go{true};
    std::vector<std::thread> samplers;
    // Four samplers take 50 samples each, so the totals must be exactly 4 × 50 = 200 however the
    // restarts interleave.
    for (int t = 0; t < 4; ++t)
        samplers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) vGetSystemResource(com, cpu, tree.Roots());
        });
    // The restarter runs at most 20 rounds of start, read and clear, and stops early once go is
    // false.
    std::thread restarter([&] {
        for (int i = 0; i < 20 && go; ++i) {
            cpu.start_compute_cpu_loading(2);
            (void)cpu.CoreSums();
            cpu.Clear();
        }
    });
    for (auto& s : samplers) s.join();
    go = false;
    restarter.join();
    wxLog::EnableLogging(true);
    EXPECT_EQ(com.giResourceSamples.load(), 200);
    EXPECT_EQ(com.giAvailMemSum.load(), 200);
}

} // namespace
