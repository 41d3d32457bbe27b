#include "platform/nameresolve.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/workers.h"

namespace ZUMO::Platform {

namespace {

// Constant-initialised and trivially destroyed: a lookup thread that
// outlives the program's exit may still count itself out.
std::atomic<std::size_t> g_running{0};

// What a lookup's thread and its waiter share; the thread holds it to the end.
struct Lookup {
    std::mutex mutex;
    std::condition_variable cv;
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
    lookup->cv.notify_all();
}

} // namespace

NameAnswer ResolveNameWith(GetAddrInfoFn getaddr, const std::string& host, const std::string& service,
                           const addrinfo& hints, const NameCancel& cancel,
                           std::chrono::steady_clock::time_point deadline)
{
    NameAnswer answer;
    auto& registry = WorkerRegistry::Instance();
    if (registry.StopRequested()) {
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

    // The stop wakes the wait; the caller's cancel has no signal and is
    // looked at every kNameCancelPollMs.
    std::uint64_t listener = 0;
    try {
        listener = registry.AddStopListener([lookup] {
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->cv.notify_all();
        });
    } catch (const std::bad_alloc&) {
        listener = 0; // no listener: the wait polls the stop as well
    }
    const bool poll = cancel || listener == 0;
    {
        std::unique_lock<std::mutex> lock(lookup->mutex);
        for (;;) {
            if (lookup->done) {
                answer.error = lookup->error;
                answer.systemError = lookup->systemError;
                answer.addresses = std::move(lookup->addresses);
                break;
            }
            if (registry.StopRequested()) {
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
            if (poll)
                lookup->cv.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(kNameCancelPollMs)));
            else if (deadline == std::chrono::steady_clock::time_point::max())
                lookup->cv.wait(lock);
            else
                lookup->cv.wait_until(lock, deadline);
        }
    }
    if (listener) registry.RemoveStopListener(listener);
    return answer;
}

NameAnswer ResolveName(const std::string& host, const std::string& service, const addrinfo& hints,
                       const NameCancel& cancel, std::chrono::steady_clock::time_point deadline)
{
    return ResolveNameWith(&::getaddrinfo, host, service, hints, cancel, deadline);
}

std::size_t NameLookupsRunning() { return g_running.load(); }

} // namespace ZUMO::Platform
