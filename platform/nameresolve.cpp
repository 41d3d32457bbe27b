#include "platform/nameresolve.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>

namespace ZUMO::Platform {

namespace {

// What a lookup asks; two lookups asking the same may share one answer.
struct Query {
    GetAddrInfoFn getaddr;
    std::string host, service;
    addrinfo hints{};

    bool operator==(const Query& o) const
    {
        return std::tie(getaddr, host, service, hints.ai_flags, hints.ai_family, hints.ai_socktype, hints.ai_protocol) ==
               std::tie(o.getaddr, o.host, o.service, o.hints.ai_flags, o.hints.ai_family, o.hints.ai_socktype,
                        o.hints.ai_protocol);
    }
};

// One lookup, shared by its waiters and the thread that makes it. Its
// descriptor becomes readable once the answer is in and stays so, so every
// waiter polls it beside the stops' own.
struct Lookup {
    explicit Lookup(Query q) : query(std::move(q)), doneFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Lookup()
    {
        if (doneFd >= 0) ::close(doneFd);
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    const Query query;
    const int doneFd;

    // The answer, under its own mutex.
    std::mutex mutex;
    bool done = false;
    int error = 0;
    int systemError = 0;
    std::vector<NameAddress> addresses;

    // Under the table's mutex. Only a given-up lookup under way is shared,
    // so a queued one has its first caller alone.
    enum class State { Queued, Running } state = State::Queued;
    bool givenUp = false; // some waiter left before the answer
};

// The lookups queued or under way, and the threads making them. Never
// destroyed: a lookup thread that outlives the program's exit still finds it.
class Table {
public:
    static Table& Get()
    {
        static Table* const table = new Table;
        return *table;
    }

    std::mutex mutex;
    std::list<std::shared_ptr<Lookup>> lookups; // in the order they were asked
    std::atomic<std::size_t> threads{0};

    // A given-up lookup of the same query still under way, the oldest.
    std::shared_ptr<Lookup> GivenUp(const Query& q)
    {
        for (const auto& l : lookups)
            if (l->state == Lookup::State::Running && l->givenUp && l->query == q) return l;
        return nullptr;
    }

    // The finished lookup out, the next queued one in (running on the
    // caller's thread), or none: the thread ends. Allocates nothing.
    std::shared_ptr<Lookup> Next(const std::shared_ptr<Lookup>& finished)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lookups.remove(finished);
        for (const auto& l : lookups) {
            if (l->state == Lookup::State::Queued) {
                l->state = Lookup::State::Running;
                return l;
            }
        }
        threads.fetch_sub(1);
        return nullptr;
    }

    // A waiter leaves without the answer: a queued lookup nobody waits for
    // is never made; one under way goes on alone, its answer for whoever
    // asks the same while it lasts.
    void Leave(const std::shared_ptr<Lookup>& lookup)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (lookup->state == Lookup::State::Queued)
            lookups.remove(lookup);
        else
            lookup->givenUp = true;
    }
};

void CopyAddresses(const addrinfo* list, std::vector<NameAddress>& out)
{
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        NameAddress n;
        n.family = a->ai_family;
        n.socktype = a->ai_socktype;
        n.protocol = a->ai_protocol;
        std::memcpy(&n.address, a->ai_addr, a->ai_addrlen);
        n.length = a->ai_addrlen;
        out.push_back(n);
    }
}

const char* OrNone(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The system's call with its list copied out; EAI_MEMORY when the copy
// cannot be had.
int Call(GetAddrInfoFn getaddr, const char* host, const char* service, const addrinfo& hints, int& systemError,
         std::vector<NameAddress>& found)
{
    addrinfo* list = nullptr;
    errno = 0;
    const int error = getaddr(host, service, &hints, &list);
    if (error == EAI_SYSTEM) systemError = errno;
    if (error != 0) return error;
    try {
        CopyAddresses(list, found);
    } catch (const std::bad_alloc&) {
        found.clear();
        ::freeaddrinfo(list);
        return EAI_MEMORY;
    }
    ::freeaddrinfo(list);
    return 0;
}

void Answer(Lookup& lookup)
{
    int systemError = 0;
    std::vector<NameAddress> found;
    const Query& q = lookup.query;
    const int error = Call(q.getaddr, OrNone(q.host), OrNone(q.service), q.hints, systemError, found);
    std::lock_guard<std::mutex> lock(lookup.mutex);
    lookup.error = error;
    lookup.systemError = systemError;
    lookup.addresses = std::move(found);
    lookup.done = true;
    if (lookup.doneFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(lookup.doneFd, &one, sizeof one);
    }
}

// A lookup thread's whole work: lookups, one after another, until none is
// queued. Touches only the lookups and the table.
void Work(std::shared_ptr<Lookup> lookup) noexcept
{
    Table& table = Table::Get();
    while (lookup) {
        Answer(*lookup);
        lookup = table.Next(lookup);
    }
}

// A host that is an address text of the hints' family, answered by the
// system's own call as it answers it for any caller.
bool AnswerAddressText(const std::string& host, const std::string& service, const addrinfo& hints,
                       NameAnswer& answer)
{
    if (host.empty()) return false;
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    std::vector<NameAddress> found;
    int systemError = 0;
    if (Call(&::getaddrinfo, host.c_str(), OrNone(service), numeric, systemError, found) != 0) return false;
    answer.addresses = std::move(found);
    return true;
}

// The lookup this caller waits for: a given-up one of the same query, or a
// new one, queued or given a thread. Null when no thread can be had.
std::shared_ptr<Lookup> Join(const Query& query)
{
    Table& table = Table::Get();
    auto fresh = std::make_shared<Lookup>(query);
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        if (auto shared = table.GivenUp(query)) return shared;
        table.lookups.push_back(fresh);
        if (table.threads.load() < kMaxNameLookups) {
            table.threads.fetch_add(1);
            fresh->state = Lookup::State::Running;
            start = true;
        }
    }
    if (!start) return fresh;
    try {
        std::thread(Work, fresh).detach();
        return fresh;
    } catch (const std::exception&) {
    }
    // No thread now: one that runs takes it when its lookup ends.
    std::lock_guard<std::mutex> lock(table.mutex);
    table.threads.fetch_sub(1);
    if (table.threads.load() > 0) {
        fresh->state = Lookup::State::Queued;
        return fresh;
    }
    table.lookups.remove(fresh);
    return nullptr;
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
    Query query{getaddr, host, service, {}};
    query.hints.ai_flags = hints.ai_flags;
    query.hints.ai_family = hints.ai_family;
    query.hints.ai_socktype = hints.ai_socktype;
    query.hints.ai_protocol = hints.ai_protocol;
    std::shared_ptr<Lookup> lookup;
    std::vector<pollfd> fds;
    try {
        if (AnswerAddressText(host, service, query.hints, answer)) return answer;
        fds.reserve(1 + stops.size());
        lookup = Join(query);
    } catch (const std::bad_alloc&) {
        answer.error = EAI_MEMORY;
        return answer;
    }
    if (!lookup) {
        answer.end = NameAnswer::End::NoThread;
        return answer;
    }

    // The answer's descriptor first, then one per stop: a raised stop makes
    // its entry readable. The caller's cancel has no signal and is looked at
    // every kNameCancelPollMs, and so is anything without a descriptor.
    bool poll = static_cast<bool>(cancel) || lookup->doneFd < 0;
    if (lookup->doneFd >= 0) fds.push_back({lookup->doneFd, POLLIN, 0});
    if (AppendStopFds(stops, fds)) poll = true;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(lookup->mutex);
            if (lookup->done) {
                answer.error = lookup->error;
                answer.systemError = lookup->systemError;
                try {
                    // Others may wait for the same answer: a copy each.
                    answer.addresses = lookup->addresses;
                } catch (const std::bad_alloc&) {
                    answer.error = EAI_MEMORY;
                    answer.addresses.clear();
                }
                return answer;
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
    Table::Get().Leave(lookup);
    return answer;
}

NameAnswer ResolveName(const std::string& host, const std::string& service, const addrinfo& hints,
                       const StopSignals& stops, const NameCancel& cancel,
                       std::chrono::steady_clock::time_point deadline)
{
    return ResolveNameWith(&::getaddrinfo, host, service, hints, stops, cancel, deadline);
}

std::size_t NameLookupsRunning() { return Table::Get().threads.load(); }

} // namespace ZUMO::Platform
