#pragma once
// Provider lookup: asks WHOIS-style servers (TCP port 43) for the WAN
// address and keeps the "netname:" of the first answer in gszIsp.
#include <chrono>
#include <cstddef>
#include <string>

#include <boost/system/error_code.hpp>
#include <wx/string.h>

namespace ZUMO::NET {

class isp {
public:
    // The whole answer to one query line, "" on failure (ec says why).
    std::string get_isp(const std::string& server, const std::string& query, boost::system::error_code& ec);
};

namespace detail {

struct WhoisOptions {
    unsigned short port = 43;
    std::chrono::milliseconds connectTimeout{3000};
    // From the connect on: a server that never closes ends as a read error.
    std::chrono::milliseconds totalTimeout{10000};
    // An answer this long ends as if the server had closed.
    std::size_t maxBytes = 64 * 1024;
};

std::string GetIsp(const std::string& server, const std::string& query, boost::system::error_code& ec,
                   const WhoisOptions& options);

// The provider name of an answer: the text after the first "netname:" up to
// the line end, blanks trimmed, from the ANSI code page. False when there is
// no such line (no line end after the marker counts as none).
bool NetnameOf(const std::string& answer, wxString& name);

} // namespace detail
} // namespace ZUMO::NET

void vQueryIsp();
