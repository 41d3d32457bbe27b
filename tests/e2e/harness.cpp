/*
 * Drives the end-to-end tests' outside world through child processes: Run forks a command in its
 * own process group, captures its output through a pipe and enforces a deadline, and LabCommand,
 * LabEnv and StandIn::Inspect all go through it. StandIn reads the journal and reports kept in the
 * lab's state folder, counting only what came after the point Mark recorded, and replaces the
 * scenario file by rename. Program forks the program under test with its own HOME, runtime folder
 * and log, reaps it through Running or WaitExit, and kills its whole process group. The text
 * helpers search logs line by line and find secrets that stand as whole tokens.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/testenv.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace e2e {

namespace {

// Strips trailing whitespace first, then skips leading whitespace and returns the rest; an
// all-space string ends up empty.
std::string Trim(std::string s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// Every separator ends a field, so empty fields are kept and the result always has one more
// element than there are separators: "a\t\tb" gives three fields with an empty middle one, and an
// empty line gives one empty field.
std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// Prefers the absolute path when it is executable; otherwise execvp in Run searches PATH for the
// bare name.
std::string Python3()
{
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

} // namespace

// Returns the command's exit code, or -1 when the pipe or fork fails, the command ends by a
// signal, or the deadline passes; output, when given, receives its standard output and error
// together.
int Run(const std::vector<std::string>& argv, std::string* output, int timeoutSeconds)
{
    int fds[2];
    // With O_CLOEXEC, only the dup2 copies on descriptors 1 and 2 reach the executed command.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The child is killed if the test process dies, and its own process group lets kill(-pid)
        // reach everything it starts.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // A command that cannot be executed ends with 127; _exit skips the atexit handlers and
        // stdio buffers copied from the parent.
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    // Non-blocking, so drain returns as soon as the pipe is empty instead of waiting for more.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Until the command ends: a server it leaves running in the background
    // may hold the pipe open for good.
    std::string out;
    const auto end = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool ended = false;
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    };
    while (Clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits at most 50 ms for output, so the exit is checked about twenty times a second even
        // when nothing is written.
        poll(&p, 1, 50);
        drain();
        // WNOHANG keeps the loop draining while the command runs, so a full pipe never stalls it.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
    }
    // A last drain collects what was written between the previous drain and the exit.
    drain();
    close(fds[0]);
    if (!ended) {
        // The whole group is killed, then the child is reaped so no zombie remains.
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (output) *output = out;
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int LabCommand(const std::vector<std::string>& args, std::string* output)
{
    // The lab script lives under the source tree; each call is bounded at 120 s.
    std::vector<std::string> argv = {velmora_test::SourceDir() + "/lab/lab"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, output, 120);
}

const std::map<std::string, std::string>& LabEnv()
{
    // Built once per process on first use; if the lab command fails, the map stays empty for the
    // rest of the run and LabValue returns "" for every key.
    static const std::map<std::string, std::string> env = [] {
        std::map<std::string, std::string> m;
        std::string path;
        if (LabCommand({"path", "env"}, &path) != 0) return m;
        // The command prints the path of an env file; each line splits at its first '=', so values
        // may contain '=', lines without one are skipped, and a repeated key keeps its last value.
        std::ifstream in(Trim(path));
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return m;
    }();
    return env;
}

std::string LabValue(const std::string& key)
{
    const auto& env = LabEnv();
    const auto it = env.find(key);
    return it == env.end() ? std::string() : it->second;
}

bool LabUsable(std::string& why)
{
    // Root is checked first, so an unprivileged run skips without calling the lab at all.
    if (geteuid() != 0) {
        why = "needs root and the lab's network namespaces";
        return false;
    }
    std::string out;
    if (LabCommand({"status"}, &out) != 0) {
        why = "the lab is not up: " + Trim(out);
        return false;
    }
    return true;
}

// ---- the stand-in ----

StandIn::StandIn()
{
    std::string out;
    if (LabCommand({"path", "state"}, &out) == 0) m_dir = Trim(out);
    // Sets the baseline, so Journal and Reports return only what arrives after construction.
    Mark();
}

void StandIn::Scenario(const std::string& json) const
{
    // The JSON is written under a temporary name and renamed over the real file, so each request
    // reads either the old scenario or the complete new one.
    const std::string path = m_dir + "/scenario.json";
    if (json.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        return;
    }
    const std::string tmp = path + ".e2e";
    {
        // The temporary stream closes at the end of this block, which flushes it before the
        // rename.
        std::ofstream(tmp) << json;
    }
    fs::rename(tmp, path);
}

std::vector<std::string> StandIn::Inspect(const std::string& what) const
{
    std::string out;
    // The helper script prints one line per record; if the script fails, out stays empty and no
    // lines come back.
    Run({Python3(), velmora_test::SourceDir() + "/tests/e2e/inspect_standin.py", what, m_dir}, &out);
    std::vector<std::string> lines = Lines(out);
    return lines;
}

void StandIn::Mark()
{
    // Counts the non-blank lines of the journal file; Journal skips that many of the lines the
    // inspect script prints.
    m_journalStart = 0;
    {
        std::ifstream in(m_dir + "/journal.jsonl");
        std::string line;
        while (std::getline(in, line))
            if (!Trim(line).empty()) ++m_journalStart;
    }
    // Keeps the largest leading number of any report line; Reports later keeps only higher ids,
    // and a line that does not start with a number counts as 0.
    m_reportStart = 0;
    for (const std::string& line : Inspect("reports")) {
        const long id = std::atol(line.c_str());
        if (id > m_reportStart) m_reportStart = id;
    }
}

std::vector<JournalEntry> StandIn::Journal() const
{
    std::vector<JournalEntry> out;
    const std::vector<std::string> lines = Inspect("journal");
    // Skips the entries that existed at the last Mark, and drops lines with fewer than six
    // tab-separated fields.
    for (std::size_t i = m_journalStart; i < lines.size(); ++i) {
        const auto f = Split(lines[i], '\t');
        if (f.size() < 6) continue;
        JournalEntry e;
        e.kind = f[0];
        e.path = f[1];
        e.call = std::atoi(f[2].c_str());
        e.listener = f[3];
        e.cookieSent = f[4];
        e.cookieIssued = f[5];
        out.push_back(e);
    }
    return out;
}

std::vector<Report> StandIn::Reports() const
{
    // Each line is an id, a key and a value; lines sharing an id merge into one map, and a
    // repeated key keeps its last value. The ordered map returns reports by ascending id, so ids 7
    // and 5 come back as 5, then 7.
    std::map<long, Report> byId;
    for (const std::string& line : Inspect("reports")) {
        const auto f = Split(line, '\t');
        if (f.size() < 3) continue;
        const long id = std::atol(f[0].c_str());
        if (id <= m_reportStart) continue;
        byId[id][f[1]] = f[2];
    }
    std::vector<Report> out;
    for (auto& [id, r] : byId) out.push_back(r);
    return out;
}

std::vector<std::pair<std::string, std::string>> StandIn::Secrets() const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& line : Inspect("secrets")) {
        const auto tab = line.find('\t');
        // Lines without a tab, or with nothing after it, are skipped, so no empty value reaches
        // SecretLeaks.
        if (tab == std::string::npos || tab + 1 >= line.size()) continue;
        out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return out;
}

// ---- the program ----

Program::~Program()
{
    // Killing and reaping here means a test that fails midway leaves no program running.
    Kill();
}

bool Program::Start(const std::string& exe, const std::string& dir, const std::string& logName)
{
    fs::create_directories(dir + "/home");
    fs::create_directories(dir + "/run");
    // replace sets exactly owner read, write and execute on the runtime folder.
    fs::permissions(dir + "/run", fs::perms::owner_all, fs::perm_options::replace);
    m_log = dir + "/" + logName;
    // Reset so that a previous run's Status and ExitTook are never read as this run's.
    m_status = -1;
    m_exitTook = std::chrono::milliseconds(-1);
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
        // Never outlives the test, whatever way the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its own process group, so Running and Kill can signal everything the program starts.
        setpgid(0, 0);
        // Truncated on each start; if it cannot be opened, the output keeps the test's
        // descriptors.
        const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
            close(log);
        }
        // Standard input comes from /dev/null, so the program never reads the test's terminal.
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, 0);
            close(null);
        }
        setenv("HOME", (dir + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        // No accessibility bus to wait for.
        setenv("NO_AT_BRIDGE", "1", 1);
        // A build under AddressSanitizer reports faults, not the toolkit's
        // memory still held at exit.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
        // Runs exe with no arguments beyond its own name; the 0 in the ASAN_OPTIONS setenv keeps
        // any value the environment already held.
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent returns true once it has forked; an exec that failed shows later as a child that
    // exited with status 127.
    return true;
}

bool Program::Running()
{
    // After a reap or Kill, m_pid is -1, so no second waitpid is attempted.
    if (m_pid <= 0) return false;
    int status = 0;
    // r == 0 means still running; r == m_pid means it ended and its status is kept; an error gives
    // false and leaves m_pid as it was.
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = status;
        // ExitTook is measured only when CloseRequested marked a moment; otherwise it stays -1.
        if (m_closeAt != Clock::time_point{})
            m_exitTook = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_closeAt);
        // Whatever it started goes with it.
        kill(-m_pid, SIGKILL);
        m_pid = -1;
        return false;
    }
    return r == 0;
}

bool Program::WaitExit(std::chrono::milliseconds bound)
{
    const auto end = Clock::now() + bound;
    while (Running()) {
        // Polls every 20 ms, so the result can come up to one step after the bound.
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void Program::Kill()
{
    if (m_pid <= 0) return;
    // Kills the group first, then the process itself in case it left its group; the blocking
    // waitpid then reaps it.
    kill(-m_pid, SIGKILL);
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

std::string Program::Log() const
{
    // Read afresh on each call, so the result holds what the program has written so far; a log
    // that cannot be opened gives "".
    std::ifstream in(m_log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- texts ----

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

int FindLine(const std::vector<std::string>& lines, const std::string& needle, int from)
{
    // A negative from counts as 0.
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
}

int CountLines(const std::vector<std::string>& lines, const std::string& needle)
{
    int n = 0;
    for (const std::string& l : lines)
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

std::vector<std::string> SecretLeaks(const std::string& log, const std::string& secret)
{
    std::vector<std::string> leaks;
    if (secret.empty()) return leaks;
    // The characters that can continue a base64-like token on either side of a match.
    auto token = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '*' || c == '-' || c == '_';
    };
    // Searching again from at + 1 also finds overlapping occurrences.
    for (std::size_t at = log.find(secret); at != std::string::npos; at = log.find(secret, at + 1)) {
        // Grows the match outward over token characters to find the whole word it sits in.
        std::size_t begin = at, end = at + secret.size();
        while (begin > 0 && token(log[begin - 1])) --begin;
        while (end < log.size() && token(log[end])) ++end;
        // A short secret inside a word at least 20 characters longer is taken as chance: a
        // 6-character password inside a 40-character base64 word is skipped, while a secret of 8
        // or more characters always counts.
        if (secret.size() < 8 && end - begin >= secret.size() + 20) continue;
        // The report is the line that holds the match, cut to at most 300 characters.
        const std::size_t lineBegin = log.rfind('\n', at);
        const std::size_t from = lineBegin == std::string::npos ? 0 : lineBegin + 1;
        leaks.push_back(log.substr(from, std::min<std::size_t>(log.find('\n', at) - from, 300)));
    }
    return leaks;
}

} // namespace e2e
