// The scripted FTP server as a program, for the cost benchmark: endless
// download and a discarding upload sink, so an unshaped link never runs out.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "net/ftp_script_server.h"

int main(int argc, char** argv)
{
    const char* bind = argc > 1 ? argv[1] : "127.0.0.1";
    velmora_test::FtpScript script;
    script.chunk = 262144;
    script.replies["PWD"] = {"257 \"/\" is the current directory"};
    velmora_test::FtpScriptServer srv(script, bind);
    std::printf("%u\n", srv.Port());
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig;
    sigwait(&set, &sig);
    std::_Exit(0);
}
