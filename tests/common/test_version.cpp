/*
 * Checks how the version is read from the ELF section .velmora_version: wxFileVersion opening a
 * file, GetVersionString, and vInitVersionInfo filling a gCommon. The VersionFiles fixture gives
 * each test its own temporary folder. WithBlock makes edited copies of this test executable by
 * dumping the section with objcopy, changing the VersionBlock struct in place and writing the
 * section back. Two DISABLED_ tests run only inside such copies: a parent test launches them with
 * a filter and judges them by exit status or printed output.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gCommon.h"
#include "platform/codepage.h"
#include "platform/versioninfo.h"
#include "src/wxFileVersion.h"
#include "support/testenv.h"
#include "support/utf8.h"

namespace fs = std::filesystem;
namespace Platform = ZUMO::Platform;

namespace {

std::string Self() { return Platform::OwnExecutablePath(); }

std::vector<char> ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& p, const std::vector<char>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True only when the command exits with status 0. All output is discarded.
bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class VersionFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/velmora-version-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // A copy of this test executable whose version block went through fn.
    fs::path WithBlock(const std::string& name, const std::function<void(Platform::VersionBlock&)>& fn)
    {
        // objcopy insists on an output file when dumping, so "scratch" is written but never used.
        const fs::path block = dir / (name + ".block"), out = dir / name;
        EXPECT_TRUE(Shell("objcopy --dump-section .velmora_version=" + block.string() + " " + Self() + " " +
                        (dir / "scratch").string()));
        std::vector<char> bytes = ReadAll(block);
        // Only the struct's leading bytes are edited. Any bytes beyond it go back unchanged.
        EXPECT_GE(bytes.size(), sizeof(Platform::VersionBlock));
        Platform::VersionBlock b;
        std::memcpy(&b, bytes.data(), sizeof b);
        fn(b);
        std::memcpy(bytes.data(), &b, sizeof b);
        WriteAll(block, bytes);
        // The edited section goes into a new copy named after the case. The running executable is
        // left as it is.
        EXPECT_TRUE(Shell("objcopy --update-section .velmora_version=" + block.string() + " " + Self() + " " +
                        out.string()));
        return out;
    }

    fs::path dir;
};

} // namespace

TEST(VersionReader, ReadsTheBuildsVersionFromTheRunningExecutable)
{
    wxFileVersion v;
    // An empty path opens the running executable itself.
    ASSERT_TRUE(v.Open(""));
    EXPECT_EQ(v.GetFileVersionText(), "3.0");
    EXPECT_EQ(GetVersionString(), "3.0.3");

    ZUMO::gCommon common;
    // Each field is set to the opposite of what vInitVersionInfo leaves. This shows it sets
    // gbFirstRound, clears gbAnnounceShown and gszReportCode, and fills in the versions.
    common.gbFirstRound = false;
    common.gbAnnounceShown = true;
    common.gszReportCode = "ABC123";
    vInitVersionInfo(&common);
    EXPECT_TRUE(common.gbFirstRound);
    EXPECT_EQ(common.gszAppVersion, "3.0");
    EXPECT_EQ(common.gszVersion, "3.0.3");
    EXPECT_EQ(common.gszReleaseDate, "2021-04-15");
    EXPECT_FALSE(common.gbAnnounceShown);
    EXPECT_EQ(common.gszReportCode, "");
}

TEST(VersionReader, ReadsTheProgramsExecutable)
{
    const std::string exe = velmora_test::BinaryDir() + "/velmora_3";
    if (!fs::exists(exe)) GTEST_SKIP() << "this build has no program executable";
    wxFileVersion v;
    ASSERT_TRUE(v.Open(wxString::FromUTF8(exe)));
    EXPECT_EQ(v.GetFileVersionText(), "3.0");
}

TEST(VersionReader, NotOpenGivesEmptyTextWithoutAssertion)
{
    wxFileVersion v;
    EXPECT_EQ(v.GetFileVersionText(), "");
}

// Files without a usable block: Open says false, the object stays empty,
// nothing crashes on the hostile layouts.
TEST_F(VersionFiles, FilesWithoutABlockAreRefused)
{
    const fs::path stripped = dir / "stripped";
    ASSERT_TRUE(Shell("objcopy --remove-section .velmora_version " + Self() + " " + stripped.string()));

    const fs::path empty = dir / "empty";
    WriteAll(empty, {});
    const fs::path text = dir / "text";
    const std::string words = "not a program at all\n";
    WriteAll(text, std::vector<char>(words.begin(), words.end()));

    std::vector<char> self = ReadAll(Self());
    ASSERT_GT(self.size(), 64u);
    const fs::path truncated = dir / "truncated";
    // 40 bytes is shorter than the 64-byte ELF64 header.
    WriteAll(truncated, std::vector<char>(self.begin(), self.begin() + 40));

    // Section table said to lie past the end of the file.
    const fs::path farTable = dir / "far-table";
    std::vector<char> far = self;
    const std::uint64_t shoff = far.size() + 4096;
    // Offset 0x28 of an ELF64 header holds e_shoff, here pointing 4096 bytes past the end.
    std::memcpy(far.data() + 0x28, &shoff, sizeof shoff);
    WriteAll(farTable, far);

    // A section of the right name holding only four bytes.
    const fs::path tiny = dir / "tiny.block";
    WriteAll(tiny, {'V', 'L', 'M', 'V'});
    const fs::path shortBlock = dir / "short-block";
    ASSERT_TRUE(Shell("objcopy --update-section .velmora_version=" + tiny.string() + " " + Self() + " " +
                    shortBlock.string()));

    const fs::path noTranslation = WithBlock("no-translation", [](auto& b) { b.translationCount = 0; });
    const fs::path tooManyEntries = WithBlock("many-entries", [](auto& b) { b.translationCount = 1000; });
    const fs::path wrongMagic = WithBlock("wrong-magic", [](auto& b) { b.magic[0] = 'X'; });
    // 1u << 30 declares a block of 1 GiB, far more than the section holds.
    const fs::path sizeOverrun = WithBlock("size-overrun", [](auto& b) { b.totalSize = 1u << 30; });

    for (const fs::path& p : {stripped, empty, text, truncated, farTable, shortBlock, noTranslation, tooManyEntries,
                              wrongMagic, sizeOverrun, dir / "missing"}) {
        SCOPED_TRACE(p.filename().string());
        wxFileVersion v;
        EXPECT_FALSE(v.Open(wxString::FromUTF8(p.string())));
        EXPECT_EQ(v.GetFileVersionText(), "");
    }
}

TEST_F(VersionFiles, BlockWithoutValidFixedInfoOpensButHasNoText)
{
    const fs::path badSignature = WithBlock("bad-signature", [](auto& b) { b.fixed.signature = 0; });
    wxFileVersion v;
    EXPECT_TRUE(v.Open(wxString::FromUTF8(badSignature.string())));
    EXPECT_EQ(v.GetFileVersionText(), "");

    // The high 16 bits are the major number and the low 16 the minor, so (12 << 16) | 34 reads as
    // "12.34".
    const fs::path other = WithBlock("other-version", [](auto& b) { b.fixed.fileVersionMS = (12u << 16) | 34u; });
    wxFileVersion w;
    ASSERT_TRUE(w.Open(wxString::FromUTF8(other.string())));
    EXPECT_EQ(w.GetFileVersionText(), "12.34");
}

// Run by the next test inside a copy of this executable without the block.
TEST(VersionReader, DISABLED_ChildWithoutBlock)
{
    ZUMO::gCommon common;
    common.gszAppVersion = "9.9";
    common.gszVersion = "9.9.9";
    vInitVersionInfo(&common);
    EXPECT_EQ(common.gszAppVersion, "");
    EXPECT_EQ(common.gszVersion, "");
    EXPECT_EQ(GetVersionString(), "");
    EXPECT_TRUE(common.gbFirstRound);
    EXPECT_EQ(common.gszReleaseDate, "2021-04-15");
}

// Run by the next test inside a copy of this executable: the version texts
// the copy reads of itself.
TEST(VersionReader, DISABLED_ChildPrintsItsVersionTexts)
{
    ZUMO::gCommon common;
    vInitVersionInfo(&common);
    std::printf("app=[%s] version=[%s]\n", static_cast<const char*>(common.gszAppVersion.utf8_str()),
                static_cast<const char*>(common.gszVersion.utf8_str()));
}

// The executable's path is taken up to 520 characters as UTF-16 counts them:
// a CJK character is one unit (three UTF-8 bytes), one beyond the basic
// plane two units (four bytes).
TEST_F(VersionFiles, LongInstallFolderIsCountedInCharacters)
{
    // A path's length in UTF-16 code units.
    const auto units = [](const fs::path& p) { return ZUMO::CodePage::ToUtf16(velmora_test::U(p.c_str())).size(); };
    const std::string cjk = "\xE6\xB8\xAC";         // U+6E2C
    const std::string astral = "\xF0\xA0\x80\x80"; // U+20000
    struct Case {
        std::size_t units; // of the copy's whole path
        bool astral;
        bool read;
    };
    // 520 units is the limit and 521 is refused. A character beyond the basic plane costs two
    // units, so 521 units is refused even though it is fewer than 520 characters.
    const Case cases[] = {
        {260, false, true}, // some 200 CJK characters in its folders
        {520, false, true},
        {521, false, false},
        {520, true, true},
        {521, true, false}, // fewer than 520 code points
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.units << " units" << (c.astral ? ", beyond the basic plane" : ""));
        // Folders of 240 bytes each (a name may hold 255), then a program
        // name of ASCII letters that makes up the rest.
        std::string part;
        while (part.size() < 240) part += c.astral ? astral : cjk;
        // One folder plus its separator. 240 bytes of CJK make 80 units, giving a step of 81.
        // Astral characters make 60 characters, 120 units, a step of 121.
        const std::size_t step = units(part) + 1;
        fs::path folder = dir / std::to_string(i);
        while (c.units - units(folder) - 1 > step) folder /= part;
        // "v" plus x's fills the rest, the 2 covering the separator and the "v". For 520: the
        // folder grows from 29 units in steps of 81 to 515, leaving room for "/v" and 3 x's.
        const fs::path copy = folder / ("v" + std::string(c.units - units(folder) - 2, 'x'));
        ASSERT_EQ(units(copy), c.units);
        fs::create_directories(folder);
        fs::copy_file(Self(), copy);
        // A copy must be executable by its owner to be run.
        fs::permissions(copy, fs::perms::owner_all);

        std::string out;
        // Runs the copy with only the printing test selected and captures both of its output
        // streams.
        if (FILE* p = popen(("'" + copy.string() +
                             "' --gtest_also_run_disabled_tests "
                             "--gtest_filter=VersionReader.DISABLED_ChildPrintsItsVersionTexts 2>&1")
                                .c_str(),
                            "r")) {
            char buf[4096];
            for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            pclose(p);
        }
        EXPECT_THAT(out, testing::HasSubstr(c.read ? "app=[3.0] version=[3.0.3]" : "app=[] version=[]"));
        fs::remove(copy);
    }
}

TEST_F(VersionFiles, ProgramWithoutBlockHasEmptyVersions)
{
    const fs::path stripped = dir / "stripped";
    ASSERT_TRUE(Shell("objcopy --remove-section .velmora_version " + Self() + " " + stripped.string()));
    // The child's own EXPECTs decide its exit status, so this passes only if
    // DISABLED_ChildWithoutBlock passes in the stripped copy.
    EXPECT_TRUE(Shell(stripped.string() +
                      " --gtest_also_run_disabled_tests --gtest_filter=VersionReader.DISABLED_ChildWithoutBlock"));
}
