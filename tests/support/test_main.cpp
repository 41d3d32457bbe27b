// Test entry for the non-GUI tests: wx base initialised, a wx assertion fails
// the test instead of being printed and ignored.
#include <cstdlib>
#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include "support/testenv.h"

namespace {
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "wx assertion at " << file.utf8_str() << ":" << line << " in " << func.utf8_str() << ": "
                  << cond.utf8_str() << " " << msg.utf8_str();
}
} // namespace

int main(int argc, char** argv)
{
    if (velmora_test::NeedsRootAndIsNot()) {
        std::printf("SKIPPED: this test needs root and the lab's network namespaces\n");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer init;
    if (!init.IsOk()) {
        std::fprintf(stderr, "wx base could not be initialised\n");
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    return RUN_ALL_TESTS();
}
