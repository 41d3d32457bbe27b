/*
 * Reads the test's settings from the environment: VELMORA_NEED_ROOT counts only when it is exactly
 * "1" and the effective user is not root, and each folder falls back to the macro of the same name
 * when its variable is unset.
 */
#pragma once
// Small facts about the test's surroundings.
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace velmora_test {

inline bool NeedsRootAndIsNot()
{
    const char* need = std::getenv("VELMORA_NEED_ROOT");
    return need && std::string(need) == "1" && geteuid() != 0;
}

inline std::string SourceDir()
{
    const char* s = std::getenv("VELMORA_SOURCE_DIR");
    return s ? s : VELMORA_SOURCE_DIR;
}

inline std::string BinaryDir()
{
    const char* s = std::getenv("VELMORA_BINARY_DIR");
    return s ? s : VELMORA_BINARY_DIR;
}

} // namespace velmora_test
