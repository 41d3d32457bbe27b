#include "platform/nameresolve.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace ZUMO::Platform {

namespace {

// Constant-initialised and trivially destroyed: a lookup thread that
// outlives the program's exit may still count itself out.
std::atomic<std::size_t> g_running{0};

// What a lookup's thread and its waiter share; the thread holds it to the end.
// Its descriptor becomes readable once the answer is in, so the waiter polls
// it beside the stops' own.
struct Lookup {
    Lookup() : doneFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Lookup()
    {
        if (doneFd >= 0) ::close(doneFd);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    const int doneFd;
    std::mutex mutex;
    bool done = false;
    int error = 0;
    int systemError = 0;
    std::vector<NameAddress> addresses;
};

bool Reserve()
{
    std::size_t n = g_running.load();
    do {
        if (n >= kMaxNameLookups) return false;
    } while (!g_running.compare_exchange_weak(n, n + 1));
    return true;
}

// The thread's whole work: its own copies in, the answer into the shared
// state, nothing else touched.
void RunLookup(const std::shared_ptr<Lookup>& lookup, GetAddrInfoFn getaddr, const std::string& host,
               const std::string& service, const addrinfo& hints)
{
    int error = 0;
    int systemError = 0;
    std::vector<NameAddress> found;
    try {
        addrinfo* list = nullptr;
        errno = 0;
        error = getaddr(host.empty() ? nullptr : host.c_str(), service.empty() ? nullptr : service.c_str(), &hints,
                        &list);
        if (error == EAI_SYSTEM) systemError = errno;
        if (error == 0) {
            for (const addrinfo* a = list; a; a = a->ai_next) {
                if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
                NameAddress n;
                n.family = a->ai_family;
                n.socktype = a->ai_socktype;
                n.protocol = a->ai_protocol;
                std::memcpy(&n.address, a->ai_addr, a->ai_addrlen);
                n.length = a->ai_addrlen;
                found.push_back(n);
            }
            ::freeaddrinfo(list);
        }
    } catch (...) {
        error = EAI_MEMORY;
        found.clear();
    }
    std::lock_guard<std::mutex> lock(lookup->mutex);
    lookup->error = error;
    lookup->systemError = systemError;
    lookup->addresses = std::move(found);
    lookup->done = true;
    if (lookup->doneFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(lookup->doneFd, &one, sizeof one);
    }
}

} // namespace

NameAnswer ResolveNameWith(GetAddrInfoFn getaddr, const std::string& host, const std::string& service,
                           const addrinfo& hints, const StopSignals& stops, const NameCancel& cancel,
                           std::chrono::steady_clock::time_point deadline)
{
    NameAnswer answer;
    if (AnyRaised(stops)) {
        answer.end = NameAnswer::End::Stopped;
        return answer;
    }
    if (cancel && cancel()) {
        answer.end = NameAnswer::End::Cancelled;
        return answer;
    }
    addrinfo mine{};
    mine.ai_flags = hints.ai_flags;
    mine.ai_family = hints.ai_family;
    mine.ai_socktype = hints.ai_socktype;
    mine.ai_protocol = hints.ai_protocol;
    std::shared_ptr<Lookup> lookup;
    try {
        lookup = std::make_shared<Lookup>();
    } catch (const std::bad_alloc&) {
        answer.end = NameAnswer::End::Busy;
        return answer;
    }
    if (!Reserve()) {
        answer.end = NameAnswer::End::Busy;
        return answer;
    }
    try {
        std::thread([lookup, getaddr, host, service, mine] {
            RunLookup(lookup, getaddr, host, service, mine);
            g_running.fetch_sub(1);
        }).detach();
    } catch (const std::exception&) {
        g_running.fetch_sub(1);
        answer.end = NameAnswer::End::Busy;
        return answer;
    }

    // The answer's descriptor first, then one per stop: a raised stop makes
    // its entry readable. The caller's cancel has no signal and is looked at
    // every kNameCancelPollMs, and so is anything without a descriptor.
    std::vector<pollfd> fds;
    bool poll = static_cast<bool>(cancel) || lookup->doneFd < 0;
    if (lookup->doneFd >= 0) fds.push_back({lookup->doneFd, POLLIN, 0});
    if (AppendStopFds(stops, fds)) poll = true;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lookup->mutex);
            if (lookup->done) {
                answer.error = lookup->error;
                answer.systemError = lookup->systemError;
                answer.addresses = std::move(lookup->addresses);
                break;
            }
        }
        if (AnyRaised(stops)) {
            answer.end = NameAnswer::End::Stopped;
            break;
        }
        if (cancel && cancel()) {
            answer.end = NameAnswer::End::Cancelled;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            answer.end = NameAnswer::End::TimedOut;
            break;
        }
        long long waitMs = -1;
        if (deadline != std::chrono::steady_clock::time_point::max())
            waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (poll) waitMs = waitMs < 0 ? kNameCancelPollMs : std::min<long long>(waitMs, kNameCancelPollMs);
        const int timeout = waitMs < 0 ? -1 : static_cast<int>(std::min<long long>(waitMs, 60000));
        for (auto& f : fds) f.revents = 0;
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            // No wait to be had: look again shortly rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kNameCancelPollMs));
        }
    }
    return answer;
}

NameAnswer ResolveName(const std::string& host, const std::string& service, const addrinfo& hints,
                       const StopSignals& stops, const NameCancel& cancel,
                       std::chrono::steady_clock::time_point deadline)
{
    return ResolveNameWith(&::getaddrinfo, host, service, hints, stops, cancel, deadline);
}

std::size_t NameLookupsRunning() { return g_running.load(); }

} // namespace ZUMO::Platform
