// The pools' threads are registered workers, reaped lazily by the registry;
// join what is left before the process ends, as the program's close path does.
// Also lets one thread log first: wx builds its per-thread log bookkeeping on
// the first log line of any non-main thread, and two threads doing that at
// the same moment race inside wx (in the program the early workers log first).
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/workers.h"
#include "gCommon.h"

namespace {
class JoinWorkers : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::thread([] { vSavelog("[test]first log line of a worker thread"); }).join();
    }
    void TearDown() override { ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(10)); }
};
const auto* const gJoin = ::testing::AddGlobalTestEnvironment(new JoinWorkers);
} // namespace
