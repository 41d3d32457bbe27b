// The pools' threads are registered workers, reaped lazily by the registry;
// join what is left before the process ends, as the program's close path does.
#include <chrono>
#include <gtest/gtest.h>

#include "common/workers.h"

namespace {
class JoinWorkers : public ::testing::Environment {
public:
    void TearDown() override { ZUMO::WorkerRegistry::Instance().JoinAll(std::chrono::seconds(10)); }
};
const auto* const gJoin = ::testing::AddGlobalTestEnvironment(new JoinWorkers);
} // namespace
