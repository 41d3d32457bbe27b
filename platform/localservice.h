#pragma once
// Where a local service (the single-instance link) listens: a UNIX socket in
// a folder only the user can reach. A socket name without a folder would make
// the toolkit listen on a TCP port of every interface instead.
#include <string>
#include <sys/types.h>

namespace ZUMO::Platform {

// The user's private runtime folder: $XDG_RUNTIME_DIR when it is set and
// safe, else "velmora-<uid>" under the temporary folder, created with mode
// 0700 when missing. A folder that is not a real directory owned by the user
// with mode 0700 (a symbolic link, someone else's, open to others) is
// refused: "" then, and *whyNone (when given) says what was refused.
std::string PrivateRuntimeFolder(std::string* whyNone = nullptr);
std::string PrivateRuntimeFolder(const char* xdgRuntimeDir, const std::string& tempDir, uid_t uid,
                                 std::string* whyNone = nullptr);

// The socket path of a service name in that folder; "" when there is none.
std::string LocalServicePath(const std::string& service, std::string* whyNone = nullptr);

} // namespace ZUMO::Platform
