// The parameter file reader, the built-in defaults and the buffer rule.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "common/paramfile.h"
#include "gCommon.h"
#include "support/logcapture.h"
#include "velmora_settings.h"

using velmora_test::LogCapture;

namespace {

// Fixture giving each test a fresh shared state behind the global gpCom and its own scratch
// directory; the readers write into whatever gpCom points at.
class ParamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state = std::make_unique<ZUMO::gCommon>();
        // gpCom must point at the owned state before any reader runs; TearDown clears the pointer
        // first, and m_state is destroyed after it, so the global never outlives the state.
        gpCom = m_state.get();
        // mkdtemp fills in the XXXXXX of this writable array in place, so the template has to be a
        // local array and not a literal; each run gets a directory of its own.
        char tmpl[] = "/tmp/velmora-par-XXXXXX";
        m_dir = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        gpCom = nullptr;
        // Removes the directory together with every file written into it.
        std::filesystem::remove_all(m_dir);
    }
    // Writes the content under the real parameter file name in the scratch directory, replacing
    // any earlier file, and returns its path.
    std::string Write(const std::string& content)
    {
        std::string p = m_dir + "/" + ZUMO::kParameterFileName;
        // Binary mode passes CR LF and zero bytes through exactly as given, so the reader, not the
        // stream, decides how line ends are read.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::unique_ptr<ZUMO::gCommon> m_state;
    std::string m_dir;
};

TEST_F(ParamTest, FileTable)
{
    // Zero and an empty server are what a fresh state already holds, so in a row they mean the key
    // was not applied.
    struct Case {
        const char* name;
        std::string file;
        bool autoTest;
        const char* server;  // gszFtpServer afterwards ("" = untouched)
        int ulDur, dlDur, ulSes, dlSes;
    };
    // Rows worth tracing: "AutoTest N" ends reading at once, so no later key is seen, while
    // "AutoTest y" after other keys keeps them and reads on; "2x" reads as 2; 99999999999 as a
    // session count is held at kMaxFtpSessions, but as TestSec it saturates at the int maximum and
    // its negative at the int minimum; 255 'x' fill the reader's line, so the key after them
    // starts a line of its own.
    const Case cases[] = {
        {"AutoTest N first stops everything", "AutoTest N\nFtpServer a.example\nTestSec 20,30\n", false, "", 0, 0, 0, 0},
        {"AutoTest y after keys: both applied", "FtpServer a.example\nAutoTest y\nTestSec 20,30\n", true,
         "a.example", 20, 30, 0, 0},
        {"AutoTest without a value is skipped", "AutoTest\nFtpServer b.example\n", false, "b.example", 0, 0, 0, 0},
        {"unknown and = joined keys skipped", "Colour red\nFtpServer=c.example\nFtpServer d.example\n", false,
         "d.example", 0, 0, 0, 0},
        {"comments, blank lines, extra tokens", "// FtpServer x\n\n  \t\nFtpServer e.example extra\n", false,
         "e.example", 0, 0, 0, 0},
        {"pair with one number sets upload only", "Session 4\n", false, "", 0, 0, 4, 0},
        {"leading empty field skipped", "Session ,5\n", false, "", 0, 0, 5, 0},
        {"non-numbers read as 0, signs kept, sessions held to the bound", "TestSec abc,-7\nSession 2x,99999999999\n",
         false, "", 0, -7, 2, ZUMO::kMaxFtpSessions},
        {"numbers beyond int are held at its end", "TestSec 99999999999,-99999999999\n", false, "", 2147483647,
         -2147483647 - 1, 0, 0},
        {"CR LF file reads the same", "FtpServer f.example\r\nTestSec 21,31\r\nAutoTest Y\r\n", true, "f.example",
         21, 31, 0, 0},
        {"keys are case-sensitive", "ftpserver g.example\nautotest y\n", false, "", 0, 0, 0, 0},
        {"long line continues as the next line", std::string(255, 'x') + "FtpServer h.example\n", false, "h.example",
         0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh state per row, since a value one row reads would otherwise still be there for
        // the next.
        m_state = std::make_unique<ZUMO::gCommon>();
        gpCom = m_state.get();
        ZUMO::ReadParameterFile(Write(c.file));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gpCom->gbAutoTest.load(), c.autoTest);
        EXPECT_EQ(gpCom->gszFtpServer, wxString(c.server));
        EXPECT_EQ(gpCom->giUl_duration, c.ulDur);
        EXPECT_EQ(gpCom->giDl_duration, c.dlDur);
        EXPECT_EQ(gpCom->giUL_session, c.ulSes);
        EXPECT_EQ(gpCom->giDL_session, c.dlSes);
    }
}

TEST_F(ParamTest, EveryKeyWithItsLogLineAndTheMaskedPassword)
{
    LogCapture log;
    // One file naming every key, so each value and its log line are checked together; the
    // non-ASCII download path checks that wide text survives.
    ZUMO::ReadParameterFile(Write("IPv6_Enable T\nFtpServer ftp.example\nFtpUser u\nFtpPassword s3cr3tPw\n"
                                  "TestSec 20,30\nSession 2,6\nBuffersize 8192,65536\nUploadPath /up/\n"
                                  "DownloadFile /測試.zip\nTest_upbound 900000\n"));
    const auto& g = *gpCom;
    EXPECT_EQ(g.gszIpv6_Enable, "T");
    EXPECT_EQ(g.gszFtpUser, "u");
    EXPECT_EQ(g.gszFtpPassword, "s3cr3tPw");
    EXPECT_EQ(g.giUL_Buffersize, 8192);
    EXPECT_EQ(g.giDL_Buffersize, 65536);
    EXPECT_EQ(g.gszUl_path, "/up/");
    EXPECT_EQ(g.gszDl_path, wxString(L"/測試.zip"));
    EXPECT_EQ(g.gfTest_upbound, 900000.0);
    // Expected log lines in file order; TestSec, Session and Buffersize each log their upload and
    // download values apart.
    const wchar_t* lines[] = {L"完成讀取參數IPv6_Enable=T", L"完成讀取參數FtpServer=ftp.example",
                              L"完成讀取參數FtpUser=u", L"完成讀取參數upload TestSec=20",
                              L"完成讀取參數download TestSec=30", L"完成讀取參數upload Session=2",
                              L"完成讀取參數download Session=6", L"完成讀取參數upload Buffersize=8192",
                              L"完成讀取參數download Buffersize=65536", L"完成讀取參數UploadPath=/up/",
                              L"完成讀取參數DownloadFile=/測試.zip", L"完成讀取參數Test_upbound=900000"};
    for (const wchar_t* l : lines) EXPECT_TRUE(log.Has(l)) << wxString(l).utf8_string();
    // The password key is logged, but its value appears neither in that line nor in any other.
    EXPECT_TRUE(log.Mentions(L"完成讀取參數FtpPassword="));
    EXPECT_FALSE(log.Mentions("s3cr3tPw"));
}

// A technician's file as a Windows editor writes it: UTF-8 (maybe with its
// mark) or code page 950, LF or CR LF. Every combination reads the same,
// from the file and from memory.
TEST_F(ParamTest, WindowsWrittenFilesInEitherEncodingAndLineEnd)
{
    // Both encodings carry the same two paths as bytes, so every run expects the same wide text.
    struct Encoding {
        const char* name;
        std::string upload, download;  // bytes of "/上傳區" and "/測試/檔案.zip"
    } const encodings[] = {
        {"utf-8", "/\xE4\xB8\x8A\xE5\x82\xB3\xE5\x8D\x80", "/\xE6\xB8\xAC\xE8\xA9\xA6/\xE6\xAA\x94\xE6\xA1\x88.zip"},
        {"cp950", "/\xA4\x57\xB6\xC7\xB0\xCF", "/\xB4\xFA\xB8\xD5/\xC0\xC9\xAE\xD7.zip"},
    };
    // Sixteen runs: two encodings, two line ends, with and without the leading UTF-8 mark, read
    // from a file and from memory.
    for (const Encoding& e : encodings) {
        for (const char* end : {"\n", "\r\n"}) {
            for (bool mark : {false, true}) {
                for (bool fromMemory : {false, true}) {
                    // The mark goes only before the first key, where the reader accepts it.
                    const std::string file = std::string(mark ? "\xEF\xBB\xBF" : "") + "AutoTest Y" + end +
                                             "UploadPath " + e.upload + end + "DownloadFile " + e.download + end +
                                             "FtpServer ftp.example" + end;
                    SCOPED_TRACE(std::string(e.name) + (end[0] == '\r' ? " CR LF" : " LF") +
                                 (mark ? " with mark" : "") + (fromMemory ? " from memory" : " from file"));
                    m_state = std::make_unique<ZUMO::gCommon>();
                    gpCom = m_state.get();
                    LogCapture log;
                    if (fromMemory)
                        ZUMO::ReadParameterText(file);
                    else
                        ZUMO::ReadParameterFile(Write(file));
                    EXPECT_TRUE(gpCom->gbAutoTest.load());
                    EXPECT_EQ(gpCom->gszUl_path, wxString(L"/上傳區"));
                    EXPECT_EQ(gpCom->gszDl_path, wxString(L"/測試/檔案.zip"));
                    EXPECT_EQ(gpCom->gszFtpServer, "ftp.example");
                    EXPECT_TRUE(log.Has(L"完成讀取參數UploadPath=/上傳區"));
                }
            }
        }
    }
    // A byte that is neither still gives a value, not an empty one.
    ZUMO::ReadParameterText("UploadPath /\xFF\xFE\n");
    // Runs against the state left by the last loop pass; only that the value is non-empty is
    // checked, not what the bytes turn into.
    EXPECT_FALSE(gpCom->gszUl_path.empty());
}

// The file and the same bytes in memory read alike, down to how a line too
// long for the reader is cut and what follows a zero byte.
TEST_F(ParamTest, FileAndMemoryReadTheSameLines)
{
    // Every row is read once from a written file and once from memory, and both readers must give
    // the same server and user.
    const struct {
        const char* name;
        std::string text;
        const char* server;
        std::string user;
    } cases[] = {
        // The bytes past the 255th of a line are read as a line of their own.
        {"long line", std::string(255, 'x') + "FtpServer tail.example\n", "tail.example", ""},
        {"long key", "FtpUser " + std::string(247, 'u') + "FtpServer cut.example\n", "cut.example",
         std::string(247, 'u')},
        {"zero byte", std::string("FtpUser a\0FtpServer hidden.example\nFtpServer s.example", 54), "s.example", "a"},
        {"CR only", "FtpServer a.example\rFtpUser b\r\n", "a.exampleFtpUser", ""},
        {"mark later", "FtpUser x\n\xEF\xBB\xBFFtpServer marked.example\n", "", "x"},
    };
    // Traces: "FtpUser " plus 247 'u' is exactly 255 bytes, so the user keeps all 247 and
    // FtpServer starts a fresh line; the explicit length 54 keeps the zero byte, after which the
    // rest of that line is dropped, and the last line needs no line end; a lone CR is dropped
    // without ending the line, so the server reads "a.exampleFtpUser"; a mark after the first line
    // leaves its key unknown, so the server stays empty.
    for (const auto& c : cases) {
        for (bool fromMemory : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromMemory ? " from memory" : " from file"));
            m_state = std::make_unique<ZUMO::gCommon>();
            gpCom = m_state.get();
            if (fromMemory)
                ZUMO::ReadParameterText(c.text);
            else
                ZUMO::ReadParameterFile(Write(c.text));
            EXPECT_EQ(gpCom->gszFtpServer, c.server);
            EXPECT_EQ(gpCom->gszFtpUser, wxString(c.user));
        }
    }
}

// More sessions than any line needs are held to the bound, with a log line.
TEST_F(ParamTest, SessionCountsAreClamped)
{
    // Each row: the value text, the expected counts and whether a clamp line is logged.
    const struct {
        const char* value;
        int ul, dl;
        bool logged;
    } cases[] = {
        {"100000,100000", ZUMO::kMaxFtpSessions, ZUMO::kMaxFtpSessions, true},
        {"64,65", 64, 64, true},
        {"2,64", 2, 64, false},
        {"-3,0", -3, 0, false},
    };
    // The state is not renewed between rows, but each row sets both counts, so none depends on the
    // one before. The rows show the bound: 65 is cut to 64 with a log line, 64 passes without one,
    // and zero and negative counts pass unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        ZUMO::ReadParameterText(std::string("Session ") + c.value + "\n");
        EXPECT_EQ(gpCom->giUL_session, c.ul);
        EXPECT_EQ(gpCom->giDL_session, c.dl);
        EXPECT_EQ(log.Mentions("clamped"), c.logged);
        // The logged download count is the value after clamping.
        EXPECT_TRUE(log.Has(wxString::Format(L"完成讀取參數download Session=%d", c.dl)));
    }
}

TEST_F(ParamTest, MissingFileChangesNothingAndTheRealNameIsBesideTheExecutable)
{
    LogCapture log;
    // A path that does not exist writes no log line and leaves the server empty.
    ZUMO::ReadParameterFile(m_dir + "/none.par");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(gpCom->gszFtpServer, "");

    // vReadParameterFile looks beside the test executable under the UTF-8 name.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string path = exe.substr(0, exe.rfind('/')) + "/" + ZUMO::kParameterFileName;
    EXPECT_EQ(std::string(ZUMO::kParameterFileName), "Corvane測速軟體.par");
    std::ofstream(path) << "FtpServer beside.example\n";
    // vReadParameterFile takes no path and finds the file itself; the file is removed before the
    // check, so a failing check leaves nothing behind.
    vReadParameterFile();
    std::remove(path.c_str());
    EXPECT_EQ(gpCom->gszFtpServer, "beside.example");
}

// The automatic test reads no settings from the service: a file without a
// bound of its own must not leave the bound at 0 (every second would fail).
TEST_F(ParamTest, AutomaticTestWithoutABoundGetsTheBuiltInOne)
{
    // An AutoTest file without Test_upbound gets 1200000, the built-in value; a bound the file
    // gives, even 0, is kept; a file without AutoTest leaves the bound at 0.
    const struct {
        std::string file;
        double bound;
    } cases[] = {
        {"AutoTest Y\nFtpServer a.example\n", 1200000.0},
        {"AutoTest Y\nTest_upbound 500000\n", 500000.0},
        {"AutoTest Y\nTest_upbound 0\n", 0.0},
        {"FtpServer a.example\n", 0.0},
    };
    for (const auto& c : cases) {
        m_state = std::make_unique<ZUMO::gCommon>();
        gpCom = m_state.get();
        ZUMO::ReadParameterFile(Write(c.file));
        EXPECT_DOUBLE_EQ(gpCom->gfTest_upbound, c.bound) << c.file;
    }
}

TEST_F(ParamTest, BufferRule)
{
    // The rate text is "upload,download"; each row gives the buffers and sessions the rule leaves.
    struct Case {
        const char* rate;
        int ulBuf, dlBuf, ulSes, dlSes;  // sessions start at 7 and 9
    };
    // Before each row the buffers are -2 and the sessions 7 and 9, so those values in a row mean
    // the rule left that field alone. An empty rate sets both buffers to 0, a negative number on
    // either side leaves all four fields untouched, "0,0" and "abc,641" act like "12288,4096", as
    // does a leading blank, and "5000" acts like "5000,abc"; neighbouring rows such as 8192,20480
    // and 8193,20481 pin the edges between outcomes.
    const Case cases[] = {
        {"12288,4096", 32768, 131072, 7, 9},
        {"1024,64", 8192, 4096, 1, 1},
        {"0,0", 32768, 131072, 7, 9},
        {"", 0, 0, 7, 9},
        {"-5,100", -2, -2, 7, 9},
        {"100,-1", -2, -2, 7, 9},
        {"5000", 32768, 16384, 7, 1},
        {"5000,abc", 32768, 16384, 7, 1},
        {"abc,641", 32768, 131072, 7, 9},
        {"1025,640", 8192, 16384, 1, 1},
        {"8192,20480", 32768, 16384, 7, 1},
        {"8193,20481", 131072, 131072, 7, 9},
        {"102400,1", 8192, 131072, 1, 9},
        {"102401,99999", 131072, 262144, 7, 9},
        {" 12288,4096", 32768, 131072, 7, 9},
    };
    for (const auto& c : cases) {
        gpCom->giUL_Buffersize = gpCom->giDL_Buffersize = -2;
        gpCom->giUL_session = 7;
        gpCom->giDL_session = 9;
        vSetBufferByUserRate(nullptr, c.rate);
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(gpCom->giUL_Buffersize, c.ulBuf);
        EXPECT_EQ(gpCom->giDL_Buffersize, c.dlBuf);
        EXPECT_EQ(gpCom->giUL_session, c.ulSes);
        EXPECT_EQ(gpCom->giDL_session, c.dlSes);
    }
}

TEST_F(ParamTest, DefaultsAndTheSlowLineRule)
{
    struct Case {
        // Rows: round-trip times of 60 or less on both families, including -1, keep "12288,4096";
        // more than 60 on either gives "1024,64".
        float rtt4, rtt6;
        const char* rate;
    } cases[] = {{-1.0f, -1.0f, "12288,4096"}, {60.0f, 60.0f, "12288,4096"}, {60.5f, -1.0f, "1024,64"},
                 {-1.0f, 61.0f, "1024,64"}};
    for (const auto& c : cases) {
        LogCapture log;
        gpCom->gICMPinfo.fAvgRTT4 = c.rtt4;
        gpCom->gICMPinfo.fAvgRTT6 = c.rtt6;
        vSetDefaultTest(nullptr);
        const auto& g = *gpCom;
        EXPECT_EQ(g.gszUser_rate, c.rate);
        EXPECT_EQ(g.gszFtpServer, ZUMO::Settings::kFtpHost);
        EXPECT_EQ(g.gszFtpPassword, ZUMO::Settings::kFtpPassword);
        EXPECT_EQ(g.giUl_duration, 15);
        EXPECT_EQ(g.giDl_duration, 10);
        EXPECT_EQ(g.gfTest_upbound, 1200000.0);
        EXPECT_EQ(g.gszDl_path, "/test_2048m.zip");
        EXPECT_EQ(g.gszUl_path, "/uploads");
        EXPECT_EQ(g.gszHotFix, "KB2675785");
        EXPECT_EQ(g.gszExe, "NLClient,NLClientApp,cFosSpeed,PPSAP,Foxy,uTorrent");
        // The slow rate also sets one session each way and a 4096 download buffer; the normal rate
        // leaves 1 and 3 sessions and 131072.
        if (wxString(c.rate) == "1024,64") {
            EXPECT_EQ(g.giUL_session, 1);
            EXPECT_EQ(g.giDL_session, 1);
            EXPECT_EQ(g.giDL_Buffersize, 4096);
        } else {
            EXPECT_EQ(g.giUL_session, 1);
            EXPECT_EQ(g.giDL_session, 3);
            EXPECT_EQ(g.giDL_Buffersize, 131072);
        }
        EXPECT_TRUE(log.Has("Default Test"));
        // The built-in password is never written to the log.
        EXPECT_FALSE(log.Mentions(ZUMO::Settings::kFtpPassword));
    }
}

} // namespace
