#include "platform/registry_linux.h"

#include <dlfcn.h>

#include <mutex>

namespace ZUMO::Registry::Linux {

using Platform::ReadFirstLine;
using Platform::ReadInteger;
using Platform::SplitLines;
using Platform::SplitWords;
using Platform::SysRoots;

namespace {

std::optional<long long> Sysctl(const SysRoots& roots, const char* rel)
{
    // For example, rel "net/ipv4/tcp_timestamps" reads roots.proc +
    // "/sys/net/ipv4/tcp_timestamps".
    return ReadInteger(roots.proc + "/sys/" + rel);
}

std::optional<DWORD> RmemField(const SysRoots& roots, std::size_t field)
{
    auto line = ReadFirstLine(roots.proc + "/sys/net/ipv4/tcp_rmem");
    if (!line) return std::nullopt;
    auto w = SplitWords(*line);
    // tcp_rmem holds minimum, default and maximum; any other word count reads as absent. Field 1
    // is the default and field 2 the maximum.
    if (w.size() != 3) return std::nullopt;
    char* end = nullptr;
    const std::string number(w[field]);
    unsigned long long v = std::strtoull(number.c_str(), &end, 10);
    // Trailing non-digits are rejected, and so is anything above 32 bits, including a negative
    // number that strtoull wraps to a huge value.
    if (*end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<DWORD>(v);
}

} // namespace

std::optional<Value> Tcp1323Opts(const SysRoots& roots)
{
    auto ws = Sysctl(roots, "net/ipv4/tcp_window_scaling");
    auto ts = Sysctl(roots, "net/ipv4/tcp_timestamps");
    // Either file alone is enough, and a missing one counts as off. For example, window scaling 1
    // and timestamps 0 give 1; both on give 3.
    if (!ws && !ts) return std::nullopt;
    DWORD v = (ws && *ws ? 1u : 0u) | (ts && *ts ? 2u : 0u);
    return Value::Dword(v);
}

std::optional<Value> GlobalMaxTcpWindowSize(const SysRoots& roots)
{
    auto v = RmemField(roots, 2);
    return v ? std::optional<Value>(Value::Dword(*v)) : std::nullopt;
}

std::optional<Value> TcpWindowSize(const SysRoots& roots)
{
    auto v = RmemField(roots, 1);
    return v ? std::optional<Value>(Value::Dword(*v)) : std::nullopt;
}

std::optional<Value> EnablePMTUDiscovery(const SysRoots& roots)
{
    auto v = Sysctl(roots, "net/ipv4/ip_no_pmtu_disc");
    if (!v) return std::nullopt;
    // The sense is inverted: ip_no_pmtu_disc 0 means discovery is on and gives 1, and any non-zero
    // value gives 0.
    return Value::Dword(*v == 0 ? 1u : 0u);
}

std::optional<Value> DefaultReceiveWindows(const SysRoots& roots)
{
    auto v = Sysctl(roots, "net/core/rmem_default");
    // A negative value, or one that does not fit in 32 bits, reads as absent.
    if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
    return Value::Dword(static_cast<DWORD>(*v));
}

std::optional<Value> ProcessorNameString(const SysRoots& roots)
{
    auto text = Platform::ReadSmallFile(roots.proc + "/cpuinfo", 4 * 1024 * 1024);
    if (!text) return std::nullopt;
    std::string fallback;
    for (std::string_view line : SplitLines(*text)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = Platform::TrimSpace(line.substr(0, colon));
        std::string val = Platform::TrimSpace(line.substr(colon + 1));
        // Keys with empty values are skipped and never become the fallback.
        if (val.empty()) continue;
        // "model name" returns at once, even after a fallback has been seen. Only the first
        // fallback key found is kept.
        if (key == "model name") return Value::Sz(wxString::FromUTF8(val.c_str()));
        // Other architectures name the processor otherwise.
        if (fallback.empty() && (key == "Processor" || key == "cpu model" || key == "Hardware")) fallback = val;
    }
    if (fallback.empty()) return std::nullopt;
    return Value::Sz(wxString::FromUTF8(fallback.c_str()));
}

namespace {

// GIO is loaded when first needed: the desktop's settings are read where
// the desktop has them, and a system without GIO simply has no proxy.
struct Gio {
    using SourceGetDefault = void* (*)();
    using SourceLookup = void* (*)(void*, const char*, int);
    using SchemaUnref = void (*)(void*);
    using SettingsNew = void* (*)(const char*);
    using GetString = char* (*)(void*, const char*);
    using GetInt = int (*)(void*, const char*);
    using Free = void (*)(void*);
    using ObjectUnref = void (*)(void*);
    SourceGetDefault sourceGetDefault = nullptr;
    SourceLookup sourceLookup = nullptr;
    SchemaUnref schemaUnref = nullptr;
    SettingsNew settingsNew = nullptr;
    GetString getString = nullptr;
    GetInt getInt = nullptr;
    Free free = nullptr;
    ObjectUnref objectUnref = nullptr;
    bool ok = false;
};

const Gio& LoadGio()
{
    // Function-local statics with call_once load GIO exactly once across threads. A failed dlopen
    // is not retried; ok stays false for good.
    static Gio gio;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_LOCAL keeps the library's symbols out of the global namespace; they are reached
        // only through dlsym below.
        void* lib = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        auto sym = [&](const char* name) { return ::dlsym(lib, name); };
        gio.sourceGetDefault = reinterpret_cast<Gio::SourceGetDefault>(sym("g_settings_schema_source_get_default"));
        gio.sourceLookup = reinterpret_cast<Gio::SourceLookup>(sym("g_settings_schema_source_lookup"));
        gio.schemaUnref = reinterpret_cast<Gio::SchemaUnref>(sym("g_settings_schema_unref"));
        gio.settingsNew = reinterpret_cast<Gio::SettingsNew>(sym("g_settings_new"));
        gio.getString = reinterpret_cast<Gio::GetString>(sym("g_settings_get_string"));
        gio.getInt = reinterpret_cast<Gio::GetInt>(sym("g_settings_get_int"));
        gio.free = reinterpret_cast<Gio::Free>(sym("g_free"));
        gio.objectUnref = reinterpret_cast<Gio::ObjectUnref>(sym("g_object_unref"));
        // ok is set only when all eight symbols resolved; otherwise every caller treats GIO as
        // missing.
        gio.ok = gio.sourceGetDefault && gio.sourceLookup && gio.schemaUnref && gio.settingsNew && gio.getString &&
                 gio.getInt && gio.free && gio.objectUnref;
        // The library stays loaded: GIO keeps type registrations alive.
    });
    return gio;
}

bool SchemaExists(const Gio& gio, const char* id)
{
    void* source = gio.sourceGetDefault();
    if (!source) return false;
    // The third argument is TRUE, which asks for a lookup that also searches the parent sources.
    // The returned schema holds a reference that must be unreferenced.
    void* schema = gio.sourceLookup(source, id, 1);
    if (!schema) return false;
    gio.schemaUnref(schema);
    return true;
}

std::string TakeString(const Gio& gio, void* settings, const char* key)
{
    char* s = gio.getString(settings, key);
    // GIO hands back a newly allocated string that must be released with g_free; a null result
    // becomes "".
    std::string out = s ? s : "";
    if (s) gio.free(s);
    return out;
}

} // namespace

std::optional<ProxySettings> ReadDesktopProxy()
{
    const Gio& gio = LoadGio();
    if (!gio.ok) return std::nullopt;
    // g_settings_new aborts on an unknown schema: look first.
    if (!SchemaExists(gio, "org.gnome.system.proxy")) return std::nullopt;
    ProxySettings p;
    // If the settings object cannot be made, mode stays empty, which ProxyEnableOf reads as 0.
    if (void* s = gio.settingsNew("org.gnome.system.proxy")) {
        p.mode = TakeString(gio, s, "mode");
        gio.objectUnref(s);
    }
    // The http schema is optional; without it the host stays empty and the port 0, so ProxyServer
    // reads as absent.
    if (SchemaExists(gio, "org.gnome.system.proxy.http")) {
        if (void* s = gio.settingsNew("org.gnome.system.proxy.http")) {
            p.httpHost = TakeString(gio, s, "host");
            p.httpPort = gio.getInt(s, "port");
            gio.objectUnref(s);
        }
    }
    return p;
}

std::optional<Value> ProxyEnableOf(const std::optional<ProxySettings>& p)
{
    if (!p) return std::nullopt;
    // Only "manual" counts as enabled; "auto", "none" and an empty mode give 0.
    return Value::Dword(p->mode == "manual" ? 1u : 0u);
}

std::optional<Value> ProxyServerOf(const std::optional<ProxySettings>& p)
{
    if (!p || p->httpHost.empty()) return std::nullopt;
    std::string server = p->httpHost;
    // For example, host "proxy" with port 8080 gives "proxy:8080"; port 0 or below gives just
    // "proxy".
    if (p->httpPort > 0) server += ":" + std::to_string(p->httpPort);
    return Value::Sz(wxString::FromUTF8(server.c_str()));
}

std::optional<Value> LiveTcp1323Opts() { return Tcp1323Opts(SysRoots::Live()); }
std::optional<Value> LiveGlobalMaxTcpWindowSize() { return GlobalMaxTcpWindowSize(SysRoots::Live()); }
std::optional<Value> LiveTcpWindowSize() { return TcpWindowSize(SysRoots::Live()); }
std::optional<Value> LiveEnablePMTUDiscovery() { return EnablePMTUDiscovery(SysRoots::Live()); }
std::optional<Value> LiveDefaultReceiveWindows() { return DefaultReceiveWindows(SysRoots::Live()); }
// These two providers each query GSettings afresh on every call.
std::optional<Value> LiveProxyEnable() { return ProxyEnableOf(ReadDesktopProxy()); }
std::optional<Value> LiveProxyServer() { return ProxyServerOf(ReadDesktopProxy()); }
std::optional<Value> LiveProcessorNameString() { return ProcessorNameString(SysRoots::Live()); }

} // namespace ZUMO::Registry::Linux
