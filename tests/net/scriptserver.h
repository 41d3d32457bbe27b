/*
 * Serves loopback TCP connections one after another from a single background thread. The
 * constructor binds and listens on a kernel-chosen port, Serve starts the thread, and Requests
 * joins it and returns what was read. Each connection gets the same Action: read a request and
 * reply, read and wait for the peer to close, read and close, or read nothing and hold the
 * connection. A shared stop flag lets the destructor cut the waits short.
 */
#pragma once
// A one-connection-at-a-time TCP server on loopback for client tests: it
// records each request (head and Content-Length body) and answers with a
// scripted reply, or stays silent, or closes. Bounded: every wait has a limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora_test {

class ScriptServer {
public:
    // NoRead is the only action that skips reading and recording the request; Close reads and
    // records it, then just closes.
    enum class Action { Reply, Silent, Close, NoRead };

    // family AF_INET (127.0.0.1) or AF_INET6 (::1); port 0 picks a free one.
    explicit ScriptServer(int family = AF_INET, int backlog = 8) : m_family(family)
    {
        // A failed socket, bind or listen only clears m_ok. The zeroed port lets the kernel pick
        // one, which is read back below.
        m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (family == AF_INET6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            m_ok = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        m_ok = m_ok && listen(m_fd, backlog) == 0;
        sockaddr_storage s{};
        socklen_t len = sizeof s;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&s), &len);
        m_port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    }
    ~ScriptServer()
    {
        // Setting the flag first ends the poll loops within about 50 ms. ReadRequest does not
        // check it and can hold up the join for up to its own 10 s.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }

    bool Ok() const { return m_ok; }
    unsigned short Port() const { return m_port; }

    // Serves up to `count` connections with the same action and reply.
    void Serve(Action action, std::string reply = std::string(), int count = 1)
    {
        // Precondition: no earlier Serve thread may still be joinable, because assigning over a
        // joinable std::thread ends the program. Requests is what joins it.
        m_thread = std::thread([this, action, reply, count] {
            for (int i = 0; i < count && !m_stop; ++i) {
                int c = AcceptFor(std::chrono::seconds(10));
                // If no client arrives within 10 s, the thread ends and the rest of count goes
                // unserved.
                if (c < 0) return;
                if (action != Action::NoRead) {
                    std::string req = ReadRequest(c);
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(req);
                }
                if (action == Action::Reply) SendAll(c, reply);
                if (action == Action::Silent) WaitUntilPeerCloses(c);
                if (action == Action::NoRead) {
                    // Reads nothing, so the client's send buffers fill up.
                    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                    while (!m_stop && std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                close(c);
            }
        });
    }

    std::vector<std::string> Requests()
    {
        // Blocks until the serving thread finishes, so every recorded request is complete when it
        // is copied.
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    int AcceptFor(std::chrono::milliseconds bound)
    {
        auto end = std::chrono::steady_clock::now() + bound;
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        }
        return -1;
    }

    std::string ReadRequest(int c)
    {
        std::string data;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::size_t need = std::string::npos;
        // Once the blank line ends the head, need is the head's end plus any Content-Length. For
        // example, a head ending at offset 100 with "Content-Length: 12" gives need 104 + 12 =
        // 116. The header match is case-sensitive and expects exactly one space. Without a head
        // end, reading stops at peer close, after 10 s, or at 1 MiB.
        while (std::chrono::steady_clock::now() < end && data.size() < (1u << 20)) {
            auto head = data.find("\r\n\r\n");
            if (head != std::string::npos && need == std::string::npos) {
                need = head + 4;
                auto cl = data.find("Content-Length: ");
                if (cl != std::string::npos && cl < head) need += std::stoul(data.substr(cl + 16));
            }
            if (need != std::string::npos && data.size() >= need) break;
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
        }
        return data;
    }

    static void SendAll(int c, const std::string& s)
    {
        std::size_t off = 0;
        while (off < s.size()) {
            ssize_t n = send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    // Returns once recv reads 0, which is the peer's orderly close; any data the peer sends
    // meanwhile is discarded.
    void WaitUntilPeerCloses(int c)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_stop && std::chrono::steady_clock::now() < end) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                if (recv(c, buf, sizeof buf, MSG_DONTWAIT) == 0) return;
            }
        }
    }

    int m_family;
    int m_fd = -1;
    bool m_ok = false;
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// Connections that fill the queue of a listener on port that never
// accepts; the caller closes them.
inline std::vector<int> FillBacklog(unsigned short port)
{
    // Makes four non-blocking connects to IPv4 loopback and does not check their results. The 100
    // ms sleep gives the kernel time to complete the handshakes into the listener's queue. Whether
    // four connections fill that queue depends on the listener's backlog.
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fds;
}

} // namespace velmora_test
