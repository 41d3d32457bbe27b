/*
 * Holds the optional replacement answer; the atomic pointer lets a test swap it while other
 * threads call GetOsVersion.
 */
#include "platform/osversion.h"

#include <atomic>

namespace ZUMO::Platform {
namespace {
std::atomic<OsVersionSource> g_source{nullptr};
}

OsVersion GetOsVersion()
{
    const OsVersionSource source = g_source.load();
    return source ? source() : OsVersion{};
}

void SetOsVersionSource(OsVersionSource source)
{
    g_source.store(source);
}

} // namespace ZUMO::Platform
