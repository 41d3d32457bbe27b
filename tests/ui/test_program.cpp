// Starts the program itself on the test's X display and looks at what it shows.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "support/xwindows.h"
#include "gCommon.h"
#include "platform/codepage.h"
#include "support/isolated_program.h"
#include "support/testenv.h"
#include "support/xprops.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kMainTitle = "Corvane測速軟體 VELMORA";

class Program : public ::testing::Test {
protected:
    velmora_test::ProgramFolders folders;
    pid_t child = -1;

    void SetUp() override
    {
        ASSERT_TRUE(xwin::Open());
        ASSERT_TRUE(folders.Make("velmora-program"));
    }

    void TearDown() override
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }

    // Always in a network namespace of its own (see IsolateForProgram).
    enum class Net { NoAdapter, OneAdapter };
    void Start(Net net)
    {
        const std::string prog = velmora_test::BinaryDir() + "/velmora_3";
        child = fork();
        if (child == 0) {
            if (!velmora_test::IsolateForProgram(net == Net::OneAdapter)) _exit(125);
            setenv("HOME", folders.home.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", folders.run.c_str(), 1);
            execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(child, 0);
    }

    // The titles of the windows the program shows, once it shows one.
    std::vector<std::string> WaitForTitles(std::chrono::seconds bound = 20s)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            std::vector<std::string> titles;
            for (xwin::Id w : xwin::ShownWindowsOf(child)) titles.push_back(xprops::Title(w));
            if (!titles.empty()) return titles;
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                ADD_FAILURE() << "the program ended, status " << status;
                return {};
            }
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }
};

} // namespace

TEST_F(Program, OpensTheMainWindow)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    Start(Net::OneAdapter);
    const auto titles = WaitForTitles();
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], kMainTitle);
    const xwin::Id w = xwin::ShownWindowsOf(child).front();
    int width = 0, height = 0;
    ASSERT_TRUE(xprops::Size(w, width, height));
    EXPECT_EQ(width, 520);
    EXPECT_EQ(height, 420);
}

TEST_F(Program, WithoutAConnectedAdapterOnlyTheCode8MessageAppears)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    Start(Net::NoAdapter);
    const auto titles = WaitForTitles();
    ASSERT_EQ(titles.size(), 1u);
    const wxString caption = ZUMO::CodePage::FromAnsi(DecodeLetterPairs(gErrorCaptions[8]));
    EXPECT_EQ(titles[0], std::string(caption.utf8_str()));
    // The box waits for the user; the main window never comes meanwhile.
    const auto end = Clock::now() + 1500ms;
    while (Clock::now() < end) {
        for (xwin::Id w : xwin::ShownWindowsOf(child)) EXPECT_NE(xprops::Title(w), kMainTitle);
        std::this_thread::sleep_for(50ms);
    }
}
