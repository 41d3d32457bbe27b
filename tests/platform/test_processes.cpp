#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gCommon.h"
#include "platform/processes.h"

namespace fs = std::filesystem;

namespace {
class ProcTree : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/velmora-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }

    // One process folder: exe link target (empty: none), cmdline bytes, comm.
    void Proc(const std::string& pid, const std::string& exe, const std::string& cmdline, const std::string& comm)
    {
        const fs::path d = root / pid;
        fs::create_directories(d);
        if (!exe.empty()) fs::create_symlink(exe, d / "exe");
        std::ofstream(d / "cmdline", std::ios::binary) << cmdline;
        std::ofstream(d / "comm") << comm << "\n";
    }
};
} // namespace

TEST_F(ProcTree, NamesInPidOrderWithFallbacks)
{
    // The exe name is whole, where comm would be cut at 15 characters.
    Proc("100", "/opt/Corp/NLClientApplication.exe", std::string("x\0", 2), "NLClientApplica");
    Proc("2", "/usr/sbin/init", "", "systemd");
    // Another user's process: no readable exe, the command line's first word.
    Proc("37", "", std::string("/usr/bin/python3\0-u\0x.py\0", 25), "python3");
    // A process that rewrote its command line into one spaced text.
    Proc("40", "", "sshd: user@pts/0", "sshd");
    // A kernel thread: only comm.
    Proc("9", "", "", "kworker/0:1");
    // Replaced on disk since it started.
    Proc("12", "/usr/bin/daemon (deleted)", "", "daemon");
    // A file name that is not UTF-8.
    Proc("300", "/opt/caf\xe9", "", "caf");
    // Not processes.
    fs::create_directories(root / "self");
    fs::create_directories(root / "sys");
    std::ofstream(root / "uptime") << "1 2\n";

    EXPECT_EQ(ZUMO::Platform::ListProcessNames(root.string()),
              L"init,kworker/0:1,daemon,python3,sshd:,NLClientApplication.exe,caf\u00e9");
}

TEST_F(ProcTree, UnreadableOrEmptyTreeGivesEmptyList)
{
    EXPECT_EQ(ZUMO::Platform::ListProcessNames((root / "missing").string()), L"");
    EXPECT_EQ(ZUMO::Platform::ListProcessNames(root.string()), L"");
}

TEST(LiveProcesses, ListHoldsThisProgram)
{
    const wxString list = ListRunningProcesses();
    EXPECT_NE(list.find(L"platform_tests"), wxString::npos) << list.utf8_str();
}
