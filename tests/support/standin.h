/*
 * Runs service/provider.py under the system Python in a child process, with the given listen
 * options and a new temporary state folder, and waits up to 15 seconds for ready.json to appear
 * there. Ports() reads the listeners' ports from that file, while Scenario() and Journal() write
 * and read other files in the same folder. Stop() sends SIGTERM, then SIGKILL after 10 seconds;
 * the destructor calls it and removes the folder. Python() runs a snippet against the same module
 * on its own.
 */
#pragma once
// Starts service/provider.py (the stand-in of the provider's web service and
// WHOIS server) on loopback with free ports, for one test or fixture.
// Stopped with SIGTERM when the object goes; its state folder is removed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testenv.h"

namespace velmora_test {

// Debian's interpreter, not whatever a user's PATH puts first.
inline const char* Python3()
{
    // Falls back to the bare name, which execvp and popen then look up through PATH, when
    // /usr/bin/python3 cannot be run.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

class StandIn {
public:
    // listen: e.g. {"--http", "127.0.0.1:0", "--http", "[::1]:0", "--whois", "127.0.0.1:0"}
    explicit StandIn(std::vector<std::string> listen = {"--http", "127.0.0.1:0", "--whois", "127.0.0.1:0"})
    {
        // On failure m_dir stays empty and m_pid stays -1, so Ok() is false and neither Stop() nor
        // the destructor touches anything.
        char tmpl[] = "/tmp/velmora-standin-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_dir = tmpl;
        std::vector<std::string> args = {Python3(), SourceDir() + "/service/provider.py"};
        args.insert(args.end(), listen.begin(), listen.end());
        args.push_back("--state");
        args.push_back(m_dir);
        m_pid = fork();
        if (m_pid == 0) {
            // Only standard output goes to /dev/null; the service's standard error still reaches
            // the test's output.
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached only when the interpreter could not be started; the wait loop then sees the
            // exit and returns early.
            _exit(127);
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Polls every 20 ms: an empty ready.json is read again on the next round, and an exited
        // child leaves m_pid at -1 so Ok() is false. On timeout the process keeps running with
        // m_ready empty, and the destructor still stops it.
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(m_dir + "/ready.json");
            if (in) {
                std::stringstream ss;
                ss << in.rdbuf();
                m_ready = ss.str();
                if (!m_ready.empty()) break;
            }
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~StandIn()
    {
        Stop();
        if (!m_dir.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_dir, ec);
        }
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool Ok() const { return m_pid > 0 && !m_ready.empty(); }
    const std::string& Dir() const { return m_dir; }

    // Ports of the listeners in the order given ("http" or "whois").
    std::vector<unsigned short> Ports(const std::string& kind) const
    {
        std::vector<unsigned short> out;
        auto at = m_ready.find("\"" + kind + "\": [");
        if (at == std::string::npos) return out;
        // The list ends at the first "]" outside quotes ("[::1]:80" has one inside).
        auto end = at + kind.size() + 5;
        for (bool quoted = false; end < m_ready.size() && (quoted || m_ready[end] != ']'); ++end)
            if (m_ready[end] == '"') quoted = !quoted;
        std::string list = m_ready.substr(at, end - at);
        // The first quoted item is the key itself, which has no colon and so adds no port.
        for (std::size_t p = list.find("\""); p != std::string::npos; p = list.find("\"", p + 1)) {
            auto close = list.find("\"", p + 1);
            if (close == std::string::npos) break;
            std::string item = list.substr(p + 1, close - p - 1);
            auto colon = item.rfind(':');
            if (colon != std::string::npos)
                out.push_back(static_cast<unsigned short>(std::stoi(item.substr(colon + 1))));
            p = close;
        }
        return out;
    }
    unsigned short HttpPort(std::size_t i = 0) const
    {
        auto p = Ports("http");
        return i < p.size() ? p[i] : 0;
    }

    // Replaces the scenario (read by the service at each request).
    void Scenario(const std::string& json) const
    {
        // Written beside the target and renamed over it, so the service never reads a half-written
        // scenario.
        std::string tmp = m_dir + "/scenario.json.tmp";
        std::ofstream(tmp) << json;
        std::filesystem::rename(tmp, m_dir + "/scenario.json");
    }

    // The journal: one JSON object per line.
    std::vector<std::string> Journal() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_dir + "/journal.jsonl");
        std::string line;
        while (std::getline(in, line)) lines.push_back(line);
        return lines;
    }

    // Runs a Python snippet with the stand-in's module imported as
    // `provider`; returns what it printed.
    static std::string Python(const std::string& code)
    {
        char tmpl[] = "/tmp/velmora-py-XXXXXX";
        // mkstemp only reserves a unique name; the script goes to that name plus ".py", and both
        // files are removed afterwards.
        int fd = mkstemp(tmpl);
        if (fd < 0) return std::string();
        close(fd);
        std::string script = std::string(tmpl) + ".py";
        {
            std::ofstream out(script);
            out << "import sys\nsys.path.insert(0, '" << SourceDir() << "/service')\nimport provider\n" << code << "\n";
        }
        // Standard error is merged in, so a Python traceback comes back in the returned text.
        std::string cmd = std::string(Python3()) + " '" + script + "' 2>&1";
        std::string output;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
            pclose(p);
        }
        std::remove(script.c_str());
        std::remove(tmpl);
        return output;
    }

    void Stop()
    {
        // Nothing to stop when the start failed or Stop() already ran, so a second call does
        // nothing.
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // After 10 s without an exit, SIGKILL and a blocking wait reap the child.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    // The state folder shared with the service; empty when mkdtemp failed.
    std::string m_dir;
    std::string m_ready;
    pid_t m_pid = -1;
};

} // namespace velmora_test
