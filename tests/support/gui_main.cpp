// Test entry for the GUI tests: starts an Xvfb of its own when there is no
// display, initialises wx with GTK, and fails a test on any wx assertion
// (a wx assertion in a GUI opens a blocking dialog otherwise).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "gCommon.h"
#include "support/testenv.h"

namespace {
pid_t g_xvfb = -1;

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "wx assertion at " << file.utf8_str() << ":" << line << " in " << func.utf8_str() << ": "
                  << cond.utf8_str() << " " << msg.utf8_str();
}

// A display number no other server holds. The server's own search would do
// in one network namespace, but tests run servers in several (the lab's among
// them), and a server started in another namespace takes the socket file of
// a number in use there; clients that reach the server through that file (a
// program started in a namespace of its own) would then find the wrong one.
int FreeDisplayNumber(int start)
{
    for (int i = 0; i < 600; ++i) {
        const int n = 200 + (start + i) % 600;
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(lock.c_str(), F_OK) != 0 && access(sock.c_str(), F_OK) != 0) return n;
    }
    return -1;
}

bool StartXvfb()
{
    int start = static_cast<int>(getpid());
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int display = FreeDisplayNumber(start);
        if (display < 0) return false;
        start = display - 200 + 1;
        int fds[2];
        if (pipe(fds) != 0) return false;
        g_xvfb = fork();
        if (g_xvfb < 0) return false;
        if (g_xvfb == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const std::string name = ":" + std::to_string(display);
            execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) {
            setenv("DISPLAY", (":" + number).c_str(), 1);
            return true;
        }
        // Taken meanwhile (or the server failed): the next number.
        waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
    }
    return false;
}

void StopXvfb()
{
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
        g_xvfb = -1;
    }
}

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
} // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        if (!StartXvfb()) {
            std::fprintf(stderr, "no display and Xvfb could not be started\n");
            return 1;
        }
    }
    int rc = 1;
    {
        wxSetAssertHandler(FailOnAssert);
        int wxargc = 1;
        char* wxargv[] = {argv[0], nullptr};
        if (wxEntryStart(wxargc, wxargv) && wxTheApp && wxTheApp->CallOnInit()) {
            wxSetAssertHandler(FailOnAssert);
            // The shared state, as the program has it before its first window.
            if (!gpCom) gpCom = new ZUMO::gCommon();
            rc = RUN_ALL_TESTS();
            wxTheApp->OnExit();
        } else {
            std::fprintf(stderr, "wx GUI could not be initialised\n");
        }
        wxEntryCleanup();
    }
    StopXvfb();
    return rc;
}
