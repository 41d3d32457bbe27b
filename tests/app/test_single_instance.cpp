// Starts the program itself as child processes (one user, one private HOME
// and runtime folder per test) on the test's X display, and watches the X
// windows they map.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/ipc.h>

#include "support/isolated_program.h"
#include "support/testenv.h"
#include "support/xwindows.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class SingleInstance : public ::testing::Test {
protected:
    velmora_test::ProgramFolders folders;
    const fs::path& root = folders.root;
    const fs::path& home = folders.home;
    const fs::path& run = folders.run;
    fs::path elsewhere;
    std::vector<pid_t> children;

    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "needs root for the program's own network namespace";
        ASSERT_TRUE(xwin::Open());
        ASSERT_TRUE(folders.Make("velmora-app"));
        elsewhere = root / "elsewhere";
        fs::create_directories(elsewhere);
    }

    void TearDown() override
    {
        for (pid_t p : children) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
    }

    static std::string Program() { return velmora_test::BinaryDir() + "/velmora_3"; }

    // Starts the program from another folder, with the private runtime
    // folder or, without one, with the test's folder as temporary folder
    // (and XDG_RUNTIME_DIR unset or set to otherRun).
    pid_t Start(bool privateRun = true, const fs::path& log = {}, const fs::path& otherRun = {})
    {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!log.empty()) {
                const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(124);
            }
            // The copies meet through a socket in the file system, which
            // every namespace sees; their own calls go nowhere.
            if (!velmora_test::IsolateForProgram(true)) _exit(125);
            if (chdir(elsewhere.c_str()) != 0) _exit(126);
            setenv("HOME", home.c_str(), 1);
            if (privateRun) {
                setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
            } else {
                if (otherRun.empty())
                    unsetenv("XDG_RUNTIME_DIR");
                else
                    setenv("XDG_RUNTIME_DIR", otherRun.c_str(), 1);
                setenv("TMPDIR", root.c_str(), 1);
            }
            const std::string prog = Program();
            execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) children.push_back(pid);
        return pid;
    }

    // Waits for the process's window; 0 when none came in time.
    xwin::Id WaitForWindow(pid_t pid, std::chrono::seconds bound = 20s)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            const auto shown = xwin::ShownWindowsOf(pid);
            if (!shown.empty()) return shown.front();
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    // The lock file in the home folder that names the process.
    fs::path LockFileOf(pid_t pid) const
    {
        for (const auto& e : fs::directory_iterator(home)) {
            if (!e.is_regular_file()) continue;
            const std::string text = ReadAll(e.path());
            if (std::string(text.c_str()) == std::to_string(pid)) return e.path();
        }
        return {};
    }

    static std::string ReadAll(const fs::path& file)
    {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Waits until the log holds these lines in this order.
    static bool WaitForLines(const fs::path& log, const std::vector<std::string>& lines, std::chrono::seconds bound)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            const std::string text = ReadAll(log);
            std::size_t at = 0;
            bool all = true;
            for (const std::string& l : lines) {
                at = text.find(l, at);
                if (at == std::string::npos) {
                    all = false;
                    break;
                }
                at += l.size();
            }
            if (all) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // Waits for the process to end, watching that it never maps a window.
    std::optional<int> WaitForEnd(pid_t pid, std::chrono::seconds bound, bool* showedWindow)
    {
        const auto end = Clock::now() + bound;
        while (Clock::now() < end) {
            if (!xwin::ShownWindowsOf(pid).empty()) *showedWindow = true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(children, pid);
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(SingleInstance, SecondStartRaisesTheFirstCopysWindowAndEnds)
{
    const fs::path log = root / "first.log";
    const pid_t first = Start(true, log);
    const xwin::Id dialog = WaitForWindow(first);
    ASSERT_NE(dialog, 0u) << "the first copy showed no window";
    // The window is raised once more after it is mapped, as its modal loop
    // starts. Its first call fails at once here and posts the terms screen,
    // which that loop takes: the cover comes after the post is logged.
    ASSERT_TRUE(WaitForLines(log, {"[show_agreement]before vStateAnnounce"}, 20s))
        << "the terms screen did not come; the log:\n" << ReadAll(log);

    // A window of our own above the dialog.
    const xwin::Id cover = xwin::CreateCover();
    ASSERT_GT(xwin::Level(cover), xwin::Level(dialog));

    const auto t0 = Clock::now();
    bool secondShowed = false;
    const pid_t second = Start();
    const std::optional<int> status = WaitForEnd(second, 15s, &secondShowed);
    ASSERT_TRUE(status.has_value()) << "the second copy did not end";
    EXPECT_LT(Clock::now() - t0, 10s);
    EXPECT_FALSE(secondShowed);
    EXPECT_TRUE(WIFEXITED(*status));

    const auto end = Clock::now() + 5s;
    while (xwin::Level(dialog) < xwin::Level(cover) && Clock::now() < end) std::this_thread::sleep_for(20ms);
    EXPECT_GT(xwin::Level(dialog), xwin::Level(cover)) << "the first copy's window was not raised";
    EXPECT_EQ(kill(first, 0), 0) << "the first copy ended";
    EXPECT_EQ(xwin::ShownWindowsOf(first).size(), 1u);
    xwin::Destroy(cover);
}

TEST_F(SingleInstance, SecondStartEndsEvenWhenTheFirstCopyHangs)
{
    const pid_t first = Start();
    ASSERT_NE(WaitForWindow(first), 0u);
    // Stopped, the first copy still holds the lock and its socket accepts,
    // but it never answers.
    ASSERT_EQ(kill(first, SIGSTOP), 0);
    const auto t0 = Clock::now();
    bool showed = false;
    const pid_t second = Start();
    const std::optional<int> status = WaitForEnd(second, 30s, &showed);
    kill(first, SIGCONT);
    ASSERT_TRUE(status.has_value()) << "the second copy waits for a copy that never answers";
    EXPECT_LT(Clock::now() - t0, 15s);
    EXPECT_FALSE(showed);
}

TEST_F(SingleInstance, OnlyTheOwnTopicIsAccepted)
{
    const pid_t first = Start();
    ASSERT_NE(WaitForWindow(first), 0u);
    // A private socket in the runtime folder, not a TCP port.
    const std::string service = (run / "wxMainApp").string();
    ASSERT_TRUE(fs::is_socket(service));
    const fs::perms mode = fs::status(service).permissions();
    EXPECT_TRUE((mode & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none)
        << "mode " << std::oct << static_cast<unsigned>(mode);

    wxClient client;
    for (const char* topic : {"other", "ONLY-ONE", "only-one ", ""}) {
        wxConnectionBase* conn = client.MakeConnection("localhost", service, topic);
        EXPECT_EQ(conn, nullptr) << "topic \"" << topic << "\" was accepted";
        delete conn;
    }
    wxConnectionBase* conn = client.MakeConnection("localhost", service, "only-one");
    ASSERT_NE(conn, nullptr);
    // The running copy does not read the payload, whatever it is.
    EXPECT_TRUE(conn->Execute("anything", 9, wxIPC_UTF8TEXT));
    conn->Disconnect();
    delete conn;
    EXPECT_EQ(kill(first, 0), 0);
}

TEST_F(SingleInstance, WorkingDirectoryIsTheProgramsFolder)
{
    const pid_t first = Start();
    ASSERT_NE(WaitForWindow(first), 0u);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first) + "/cwd"),
              fs::canonical(fs::path(Program()).parent_path()));
}

// A copy killed hard (or ended at once over a stuck worker) leaves its
// lock file and its socket behind. The next start becomes the instance and
// shows its window alone, no box about what it found; also when the dead
// copy's process id already belongs to another process, as ids get reused
// (the lock file then names a live process).
TEST_F(SingleInstance, CopyKilledHardLeavesNothingThatBlocksTheNext)
{
    for (const bool idReused : {false, true}) {
        SCOPED_TRACE(idReused ? "its id reused" : "its id free");
        const pid_t first = Start();
        ASSERT_NE(WaitForWindow(first), 0u);
        const fs::path lock = LockFileOf(first);
        ASSERT_FALSE(lock.empty()) << "no lock file names the first copy";
        kill(first, SIGKILL);
        waitpid(first, nullptr, 0);
        std::erase(children, first);
        ASSERT_TRUE(fs::exists(lock));
        ASSERT_TRUE(fs::is_socket(run / "wxMainApp"));

        if (idReused) {
            const pid_t other = fork();
            if (other == 0) {
                pause();
                _exit(0);
            }
            ASSERT_GT(other, 0);
            children.push_back(other);
            std::ofstream(lock, std::ios::trunc) << other << '\0';
        }

        const fs::path log = root / "next.log";
        const pid_t next = Start(true, log);
        EXPECT_NE(WaitForWindow(next), 0u) << "a stale lock or socket kept the next copy from starting; its log:\n"
                                           << ReadAll(log);
        // Its terms screen came, and nothing but its window shows meanwhile.
        EXPECT_TRUE(WaitForLines(log, {"[show_agreement]before vStateAnnounce"}, 20s)) << ReadAll(log);
        std::size_t most = 0;
        for (const auto end = Clock::now() + 1500ms; Clock::now() < end;) {
            most = std::max(most, xwin::ShownWindowsOf(next).size());
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(most, 1u) << "another window besides the main one; the log:\n" << ReadAll(log);
        for (pid_t p : children) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        children.clear();
    }
}

// A copy that cannot make its link ends without a window, and says why on
// standard error in every build.
TEST_F(SingleInstance, NoLinkMeansNoWindowAndAWordWhy)
{
    const fs::path fallback = root / ("velmora-" + std::to_string(geteuid()));
    const fs::path openRun = root / "open-run";
    const fs::path socket = run / "wxMainApp";
    const std::string notPrivate = " is not a folder of this user's alone (a real folder, mode 0700)";
    const auto openToOthers = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
    struct Case {
        const char* what;
        bool privateRun;
        fs::path otherRun;
        std::string line;
    };
    const Case cases[] = {
        // No runtime folder (or one open to others), and the fallback under
        // the temporary folder is open to others: refused, no service.
        {"no runtime folder", false, {},
         "Failed to create an IPC service. No private runtime folder: XDG_RUNTIME_DIR is not set, and " +
             fallback.string() + notPrivate + "\n"},
        {"runtime folder open to others", false, openRun,
         "Failed to create an IPC service. No private runtime folder: XDG_RUNTIME_DIR (" + openRun.string() + ")" +
             notPrivate + ", and " + fallback.string() + notPrivate + "\n"},
        // The socket's name is held by a folder with something in it.
        {"socket not bound", true, {},
         "Failed to create an IPC service. The socket " + socket.string() +
             " cannot be bound (Directory not empty)\n"},
    };
    fs::create_directory(fallback);
    fs::permissions(fallback, openToOthers, fs::perm_options::replace);
    fs::create_directory(openRun);
    fs::permissions(openRun, openToOthers, fs::perm_options::replace);
    fs::create_directories(socket / "held");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path log = root / "stderr.log";
        bool showed = false;
        const pid_t first = Start(c.privateRun, log, c.otherRun);
        const std::optional<int> status = WaitForEnd(first, 15s, &showed);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status)); // ended, not crashed
        EXPECT_FALSE(showed);
        EXPECT_THAT(ReadAll(log), testing::HasSubstr(c.line));
    }
    EXPECT_TRUE(fs::is_empty(fallback));
    EXPECT_TRUE(fs::exists(socket / "held"));
}
