#pragma once
// What the ICMP lab tests need of the lab: its addresses (lab.env) and its
// settings (lab/lab set), reached through lab/lab itself.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "support/testenv.h"

namespace icmp_lab {

inline std::string Run(const std::string& cmd)
{
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f)) out += buf;
        ::pclose(f);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string Lab() { return velmora_test::SourceDir() + "/lab/lab"; }

inline std::map<std::string, std::string> Env()
{
    std::map<std::string, std::string> env;
    std::ifstream in(Run(Lab() + " path env"));
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

// lab/lab set ARGS; true when it worked.
inline bool Set(const std::string& args) { return std::system((Lab() + " set " + args + " >/dev/null").c_str()) == 0; }

// Puts the echo responder back to its defaults when a test ends.
struct ResetOnExit {
    ~ResetOnExit() { Set("--reset"); }
};

} // namespace icmp_lab
