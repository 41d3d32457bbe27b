// Starts the program itself on the test's X display and looks at what it shows.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/string.h>
#include <wx/utils.h>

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

    // Always in a network namespace of its own (see IsolateForProgram);
    // its standard error goes to `log` when one is given.
    enum class Net { NoAdapter, OneAdapter };
    void Start(Net net, const fs::path& log = {})
    {
        const std::string prog = velmora_test::BinaryDir() + "/velmora_3";
        child = fork();
        if (child == 0) {
            if (!log.empty()) {
                const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(124);
            }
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

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The line of the file that holds `needle`; "" when none does.
std::string LineWith(const fs::path& file, const std::string& needle)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos) return line;
    return {};
}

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

// The instance checker finds a lock file it did not make (empty, so start-up
// leaves it, and open to others), refuses it and says so, and the program
// carries on as the instance. That record comes from the toolkit before the
// main window exists: it goes to the program's log on standard error, in
// the log's own line format, and no log box of the toolkit appears (one
// would hold the start-up until it was answered).
TEST_F(Program, AToolkitRecordBeforeTheMainWindowGoesToTheLogNotToABox)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    const fs::path lock = folders.home / ("velmora_3_" + wxGetUserId().utf8_string());
    std::ofstream(lock).close();
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read, fs::perm_options::replace);
    const fs::path log = folders.root / "stderr.log";
    Start(Net::OneAdapter, log);
    const auto titles = WaitForTitles();
    ASSERT_EQ(titles, std::vector<std::string>{kMainTitle})
        << "not the main window alone: the toolkit's log box took the record before the program's log was "
           "the target; standard error:\n"
        << ReadAll(log);
    std::string other;
    for (const auto end = Clock::now() + 1500ms; other.empty() && Clock::now() < end;) {
        for (xwin::Id w : xwin::ShownWindowsOf(child))
            if (xprops::Title(w) != kMainTitle) other = xprops::Title(w);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(other, "") << "a box after the main window";

    // Written before the window was made, so it is in the file by now.
    const std::string text = "Error: Lock file '" + lock.string() + "' has incorrect permissions.";
    const std::string line = LineWith(log, text);
    ASSERT_FALSE(line.empty()) << "the checker's record did not reach the program's log; standard error:\n"
                               << ReadAll(log);
    EXPECT_THAT(line, testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2}: Error: Lock file '.*' has incorrect "
                                            "permissions\\."))
        << "not in the program's line format";
}
