/*
 * These tests check PrivateRuntimeFolder, which takes an XDG folder, a temporary root, a uid and
 * an optional reason string. It returns the XDG folder when it is private, and otherwise makes or
 * reuses root/velmora-<uid> with mode 0700. When neither is usable it returns an empty string, and
 * the reason string explains why. Each test gets a fresh mkdtemp root, and TearDown deletes it.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/localservice.h"

namespace fs = std::filesystem;
using ZUMO::Platform::PrivateRuntimeFolder;

namespace {
class RuntimeFolder : public ::testing::Test {
protected:
    std::string root;
    uid_t uid = ::geteuid();
    void SetUp() override
    {
        char tmpl[] = "/tmp/velmora-rt-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    // Creates the folder, then chmods it, so the mode is exactly the one asked for whatever the
    // umask.
    std::string Dir(const std::string& name, mode_t mode)
    {
        const std::string p = root + "/" + name;
        ::mkdir(p.c_str(), 0700);
        ::chmod(p.c_str(), mode);
        return p;
    }
    // This is where the function looks for its fallback under root for this uid.
    std::string Fallback() const { return root + "/velmora-" + std::to_string(uid); }
};
} // namespace

TEST_F(RuntimeFolder, XdgFolderWhenItIsPrivate)
{
    const std::string xdg = Dir("xdg", 0700);
    EXPECT_EQ(PrivateRuntimeFolder(xdg.c_str(), root, uid), xdg);
    EXPECT_FALSE(fs::exists(Fallback()));
}

TEST_F(RuntimeFolder, FallbackIsCreatedPrivateWhenXdgIsMissingOrUnsafe)
{
    const std::string open = Dir("open", 0755);
    const char* xdgs[] = {nullptr, "", "relative/run", open.c_str()};
    // Under umask 022, a fallback made with mode 0777 would show as 0755, so this check shows the
    // 0700 mode is set on purpose.
    const mode_t oldMask = ::umask(022);
    for (const char* xdg : xdgs) {
        // Each input starts with no fallback, so every pass makes the folder anew.
        fs::remove_all(Fallback());
        EXPECT_EQ(PrivateRuntimeFolder(xdg, root, uid), Fallback()) << (xdg ? xdg : "(null)");
        struct stat st;
        ASSERT_EQ(::lstat(Fallback().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    ::umask(oldMask);
    // Asked again, the folder that is there is taken.
    EXPECT_EQ(PrivateRuntimeFolder(nullptr, root + "/", uid), Fallback());
}

TEST_F(RuntimeFolder, UnsafeFallbackIsRefused)
{
    const std::string target = Dir("target", 0700);
    struct Case {
        const char* what;
        std::function<void()> make;
        // Passed as the uid argument, so a folder this process owns can be checked as if asked
        // about by another user.
        uid_t asUid;
    };
    const Case cases[] = {
        {"open to others", [&] { Dir("velmora-" + std::to_string(uid), 0755); }, uid},
        {"group-readable", [&] { Dir("velmora-" + std::to_string(uid), 0750); }, uid},
        {"symbolic link", [&] { fs::create_symlink(target, Fallback()); }, uid},
        {"plain file", [&] { std::ofstream(Fallback()) << "x"; }, uid},
        {"someone else's", [&] { Dir("velmora-" + std::to_string(uid + 1), 0700); }, uid + 1},
    };
    for (const Case& c : cases) {
        fs::remove_all(Fallback());
        // The other-user case leaves its own folder behind, so it is cleared before the next case.
        fs::remove_all(root + "/velmora-" + std::to_string(uid + 1));
        c.make();
        // The "someone else's" folder is ours, asked about as another user.
        std::string why;
        EXPECT_EQ(PrivateRuntimeFolder(nullptr, root, c.asUid, &why), "") << c.what;
        EXPECT_EQ(why, "No private runtime folder: XDG_RUNTIME_DIR is not set, and " + root + "/velmora-" +
                           std::to_string(c.asUid) + " is not a folder of this user's alone (a real folder, mode 0700)")
            << c.what;
    }
    std::string why;
    const std::string open = Dir("open", 0755);
    // The parent of the fallback does not exist, so making it fails with ENOENT.
    EXPECT_EQ(PrivateRuntimeFolder(open.c_str(), root + "/missing/deeper", uid, &why), "");
    EXPECT_EQ(why, "No private runtime folder: XDG_RUNTIME_DIR (" + open +
                       ") is not a folder of this user's alone (a real folder, mode 0700), and " + root +
                       "/missing/deeper/velmora-" + std::to_string(uid) +
                       " cannot be made (No such file or directory)");
    // An empty temporary root leaves no fallback to try.
    EXPECT_EQ(PrivateRuntimeFolder("run", "", uid, &why), "");
    EXPECT_EQ(why, "No private runtime folder: XDG_RUNTIME_DIR (run) is not an absolute path, and there is no "
                   "temporary folder");
}
