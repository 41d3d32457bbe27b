#pragma once
// The end-to-end tests' surroundings: the lab (lab/lab), the provider
// stand-in's scenario, journal and reports, and the program itself started
// in the lab's subscriber namespace with its log captured.
#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace e2e {

// ---- the lab ----

// Runs lab/lab with the arguments (bounded); its exit code, -1 when it could not run.
int LabCommand(const std::vector<std::string>& args, std::string* output = nullptr);
// Runs a command (bounded by `timeout`); its exit code.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr, int timeoutSeconds = 60);
// The lab's addresses and names (lab/lab path env).
const std::map<std::string, std::string>& LabEnv();
std::string LabValue(const std::string& key);
// True when this process runs as root inside a lab that is up.
bool LabUsable(std::string& why);

// ---- the stand-in ----

struct JournalEntry {
    std::string kind, path, listener, cookieSent, cookieIssued;
    int call = 0;
};
using Report = std::map<std::string, std::string>;

class StandIn {
public:
    StandIn();
    // scenario.json (read by the stand-in at each request); "" removes it.
    void Scenario(const std::string& json) const;
    // Everything after the moment of construction (or of the last Mark).
    void Mark();
    std::vector<JournalEntry> Journal() const;
    std::vector<Report> Reports() const;
    // label -> value of what a log must never hold (password, cookies, keys, codes).
    std::vector<std::pair<std::string, std::string>> Secrets() const;
    const std::string& Dir() const { return m_dir; }

private:
    std::vector<std::string> Inspect(const std::string& what) const;
    std::string m_dir;
    std::size_t m_journalStart = 0;
    long m_reportStart = 0;
};

// ---- the program ----

class Program {
public:
    Program() = default;
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts exe with its own HOME and runtime folder under `dir`; its
    // standard error (the log) goes to dir/`logName` (a second copy of the
    // same user shares the folders, not the log).
    bool Start(const std::string& exe, const std::string& dir, const std::string& logName = "program.log");
    pid_t Pid() const { return m_pid; }
    bool Running();
    // Waits for the end (bounded); false when it still runs.
    bool WaitExit(std::chrono::milliseconds bound);
    int Status() const { return m_status; }
    std::chrono::milliseconds ExitTook() const { return m_exitTook; }
    void Kill();
    std::string Log() const;
    // Marks the moment from which ExitTook counts.
    void CloseRequested() { m_closeAt = std::chrono::steady_clock::now(); }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_log;
    std::chrono::steady_clock::time_point m_closeAt{};
    std::chrono::milliseconds m_exitTook{-1};
};

// ---- texts ----

std::vector<std::string> Lines(const std::string& text);
// Position of the first line at or after `from` that contains `needle`; -1 when none.
int FindLine(const std::vector<std::string>& lines, const std::string& needle, int from = 0);
int CountLines(const std::vector<std::string>& lines, const std::string& needle);
// Occurrences of `secret` in `log` that stand as a value of their own: a
// short password may turn up by chance inside the long random base64 texts
// the log holds (scrambled answers), which do not count.
std::vector<std::string> SecretLeaks(const std::string& log, const std::string& secret);

} // namespace e2e
