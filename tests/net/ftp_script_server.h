#pragma once
// A scripted FTP server on loopback for the session and run tests: every
// reply can be replaced by a script, the data side is an endless (or
// counted) download source or an upload sink, and the commands received are
// recorded. Blocking sockets, one thread per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora_test {

struct FtpScript {
    // Lines sent on connect; empty: silence.
    std::vector<std::string> greeting{"220 Ready"};
    // Verb (upper case) -> reply lines, replacing the default. Special lines:
    // "!close" closes the control connection, "!data" starts the transfer,
    // "{PASV}" / "{EPSV}" become the data listener's fields.
    std::map<std::string, std::vector<std::string>> replies;
    // Bytes one download sends before it ends with 226; 0: endless.
    unsigned long long downloadBytes = 0;
    // Sent on the control connection when a download's data connection fails.
    std::string dataBrokenReply = "426 Failure writing network stream.";
    std::size_t chunk = 65536;
    // Pace of each data connection, bytes per second; 0: as fast as it goes.
    double rate = 0;
    // Socket buffer sizes of the data connections; 0: the kernel's own
    // sizing. Small buffers keep little in flight, as on a line: what this
    // server has moved then stays close to what the client counts, even
    // while the kernel's buffers would still be growing (on loopback they
    // reach megabytes, and a loaded machine grows them slowly).
    int dataBuffer = 0;
    // An upload sink stops reading once it has read this many bytes (and
    // holds the connection open): the client's writes then wait on a full
    // send queue while the last acknowledgements still come in. 0: never.
    unsigned long long sinkStopAfter = 0;
};

class FtpScriptServer {
public:
    explicit FtpScriptServer(FtpScript script, const std::string& bindAddr = "127.0.0.1")
        : m_script(std::move(script)), m_v6(bindAddr.find(':') != std::string::npos), m_bind(bindAddr)
    {
        m_listen = Listen(0, m_port);
        m_acceptThread = std::thread([this] { AcceptLoop(); });
    }
    ~FtpScriptServer() { Shutdown(); }

    unsigned short Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }

    // Every command line received, over all connections, in arrival order.
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_commands;
    }
    // The client may end before this server has read its last line.
    bool WaitCount(const std::string& prefix, int n, std::chrono::milliseconds bound = std::chrono::seconds(2))
    {
        auto end = std::chrono::steady_clock::now() + bound;
        while (Count(prefix) < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    int Count(const std::string& prefix)
    {
        int n = 0;
        for (auto& c : Commands())
            if (c.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    // Sends one reply line on every open control connection, whatever was
    // asked (a stray or repeated reply during a transfer).
    void Say(const std::string& line)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        for (Conn* c : m_conns) Reply(*c, line);
    }
    unsigned long long BytesSunk() const { return m_sunk.load(); }
    // What reached this server's kernel on the upload connections: read, plus
    // what waits unread in the receive queue of a sink that stopped reading.
    unsigned long long BytesArrived() const { return m_sunk.load() + m_unread.load(); }
    unsigned long long BytesSent() const { return m_sent.load(); }
    int DataConnections() const { return m_dataConns.load(); }
    int ControlConnections() const { return m_ctrlConns.load(); }
    int ControlClosedByClient() const { return m_ctrlClosedByPeer.load(); }

    // Closes everything at once, like a killed server.
    void Shutdown()
    {
        if (m_down.exchange(true)) return;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        {
            std::lock_guard<std::mutex> l(m_mutex);
            for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
        }
        if (m_acceptThread.joinable()) m_acceptThread.join();
        std::list<std::thread> threads;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& t : threads) t.join();
    }

private:
    int Listen(unsigned short want, unsigned short& got, bool data = false)
    {
        int fd = ::socket(m_v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (data && m_script.dataBuffer > 0) {
            // The accepted data connections inherit the sizes.
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_script.dataBuffer, sizeof m_script.dataBuffer);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &m_script.dataBuffer, sizeof m_script.dataBuffer);
        }
        sockaddr_storage ss{};
        socklen_t len;
        if (m_v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(want);
            ::inet_pton(AF_INET6, m_bind.c_str(), &a->sin6_addr);
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(want);
            ::inet_pton(AF_INET, m_bind.c_str(), &a->sin_addr);
            len = sizeof *a;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 64) != 0) {
            ::close(fd);
            got = 0;
            return -1;
        }
        len = sizeof ss;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        got = ntohs(m_v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
        return fd;
    }

    void Track(int fd)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_open.push_back(fd);
        if (m_down) ::shutdown(fd, SHUT_RDWR);
    }
    void Untrack(int fd)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_open.remove(fd);
        ::close(fd);
    }
    void Spawn(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        if (m_down) return;
        m_threads.emplace_back(std::move(fn));
    }

    void AcceptLoop()
    {
        for (;;) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (m_down) return;
                continue;
            }
            ++m_ctrlConns;
            Track(fd);
            Spawn([this, fd] { Session(fd); });
        }
    }

    static bool SendAll(int fd, const char* p, std::size_t n)
    {
        while (n) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    struct Conn {
        int ctrl;
        std::mutex sendMutex;
        int dataListen = -1;
        unsigned short dataPort = 0;
        std::atomic<bool> closed{false};
        std::thread dataThread;
    };

    bool Reply(Conn& c, const std::string& line)
    {
        std::lock_guard<std::mutex> l(c.sendMutex);
        std::string s = line + "\r\n";
        return SendAll(c.ctrl, s.data(), s.size());
    }

    // Returns false when the control connection is to be closed.
    bool Answer(Conn& c, const std::string& verb, const std::string& arg)
    {
        std::vector<std::string> lines;
        auto it = m_script.replies.find(verb);
        if (it != m_script.replies.end()) {
            lines = it->second;
        } else if (verb == "USER") {
            lines = {"331 Please specify the password."};
        } else if (verb == "PASS") {
            lines = {"230 Login successful."};
        } else if (verb == "FEAT") {
            lines = {"211-Features:", " EPSV", " PASV", " SIZE", "211 End"};
        } else if (verb == "TYPE") {
            lines = {"200 Switching to Binary mode."};
        } else if (verb == "SIZE") {
            lines = {"213 8589934592"};
        } else if (verb == "CWD") {
            lines = {"250 Directory successfully changed."};
        } else if (verb == "PASV") {
            lines = {"227 Entering Passive Mode ({PASV})."};
        } else if (verb == "EPSV") {
            lines = {"229 Entering Extended Passive Mode ({EPSV})"};
        } else if (verb == "RETR" || verb == "STOR") {
            lines = {"150 Opening BINARY mode data connection.", "!data"};
        } else if (verb == "QUIT") {
            lines = {"221 Goodbye.", "!close"};
        } else {
            lines = {"500 Unknown command."};
        }
        for (std::string line : lines) {
            if (line == "!close") return false;
            if (line == "!data") {
                StartTransfer(c, verb == "RETR");
                continue;
            }
            if (line.find("{PASV}") != std::string::npos || line.find("{EPSV}") != std::string::npos) OpenData(c);
            std::string h = m_v6 ? "127.0.0.1" : m_bind;
            for (auto& ch : h)
                if (ch == '.') ch = ',';
            Subst(line, "{PASV}", h + "," + std::to_string(c.dataPort / 256) + "," + std::to_string(c.dataPort % 256));
            Subst(line, "{EPSV}", "|||" + std::to_string(c.dataPort) + "|");
            if (!Reply(c, line)) return false;
        }
        (void)arg;
        return true;
    }

    static void Subst(std::string& s, const std::string& from, const std::string& to)
    {
        std::size_t p = s.find(from);
        if (p != std::string::npos) s.replace(p, from.size(), to);
    }

    void OpenData(Conn& c)
    {
        if (c.dataListen >= 0) Untrack(c.dataListen);
        c.dataListen = Listen(0, c.dataPort, true);
        if (c.dataListen >= 0) Track(c.dataListen);
    }

    void StartTransfer(Conn& c, bool download)
    {
        if (c.dataListen < 0) {
            Reply(c, "425 Use PORT or PASV first.");
            return;
        }
        int lfd = c.dataListen;
        c.dataListen = -1;
        if (c.dataThread.joinable()) c.dataThread.join();
        c.dataThread = std::thread([this, &c, lfd, download] {
            pollfd p{lfd, POLLIN, 0};
            int fd = -1;
            if (::poll(&p, 1, 10000) == 1 && !(p.revents & (POLLHUP | POLLERR)))
                fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            Untrack(lfd);
            if (fd < 0) return;
            ++m_dataConns;
            Track(fd);
            std::vector<char> buf(m_script.chunk, download ? 'x' : 0);
            bool broken = false;
            const auto started = std::chrono::steady_clock::now();
            unsigned long long moved = 0;
            auto pace = [&](ssize_t n) {
                moved += static_cast<unsigned long long>(n);
                if (m_script.rate > 0)
                    std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                std::chrono::duration<double>(moved / m_script.rate)));
            };
            if (download) {
                unsigned long long left = m_script.downloadBytes;
                for (;;) {
                    std::size_t n = buf.size();
                    if (m_script.downloadBytes) {
                        if (left == 0) break;
                        if (left < n) n = static_cast<std::size_t>(left);
                    }
                    ssize_t w = ::send(fd, buf.data(), n, MSG_NOSIGNAL);
                    if (w <= 0) {
                        broken = true;
                        break;
                    }
                    m_sent += static_cast<unsigned long long>(w);
                    if (m_script.downloadBytes) left -= static_cast<unsigned long long>(w);
                    pace(w);
                }
            } else {
                for (;;) {
                    std::size_t want = buf.size();
                    if (m_script.sinkStopAfter) {
                        const unsigned long long left = m_script.sinkStopAfter - moved;
                        if (left == 0) break;
                        if (left < want) want = static_cast<std::size_t>(left);
                    }
                    ssize_t r = ::recv(fd, buf.data(), want, 0);
                    if (r <= 0) break;
                    m_sunk += static_cast<unsigned long long>(r);
                    pace(r);
                }
                // Stopped: the queue fills and the window closes; the unread
                // bytes are followed until the client's session ends.
                unsigned long long unread = 0;
                while (m_script.sinkStopAfter && moved == m_script.sinkStopAfter && !c.closed && !m_down) {
                    int queued = 0;
                    if (::ioctl(fd, FIONREAD, &queued) == 0 && static_cast<unsigned long long>(queued) > unread) {
                        m_unread += static_cast<unsigned long long>(queued) - unread;
                        unread = static_cast<unsigned long long>(queued);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            Untrack(fd);
            if (c.closed) return;
            if (broken) {
                if (!m_script.dataBrokenReply.empty()) Reply(c, m_script.dataBrokenReply);
            } else {
                Reply(c, "226 Transfer complete.");
            }
        });
    }

    void Session(int fd)
    {
        Conn c;
        c.ctrl = fd;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_conns.push_back(&c);
        }
        bool open = true;
        for (auto& g : m_script.greeting)
            if (!Reply(c, g)) open = false;
        std::string buf;
        char tmp[4096];
        while (open) {
            ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
            if (r <= 0) {
                if (r == 0) ++m_ctrlClosedByPeer;
                break;
            }
            buf.append(tmp, static_cast<std::size_t>(r));
            std::size_t nl;
            while (open && (nl = buf.find('\n')) != std::string::npos) {
                std::string line = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                {
                    std::lock_guard<std::mutex> l(m_mutex);
                    m_commands.push_back(line);
                }
                std::string verb = line.substr(0, line.find(' '));
                for (auto& ch : verb) ch = static_cast<char>(::toupper(static_cast<unsigned char>(ch)));
                std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
                open = Answer(c, verb, arg);
            }
        }
        c.closed = true;
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_conns.remove(&c);
        }
        ::shutdown(fd, SHUT_RDWR);
        if (c.dataThread.joinable()) c.dataThread.join();
        if (c.dataListen >= 0) Untrack(c.dataListen);
        Untrack(fd);
    }

    FtpScript m_script;
    bool m_v6;
    std::string m_bind;
    int m_listen = -1;
    unsigned short m_port = 0;
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::list<std::thread> m_threads;
    std::list<int> m_open;
    std::list<Conn*> m_conns;
    std::vector<std::string> m_commands;
    std::atomic<bool> m_down{false};
    std::atomic<unsigned long long> m_sunk{0}, m_sent{0}, m_unread{0};
    std::atomic<int> m_dataConns{0}, m_ctrlConns{0}, m_ctrlClosedByPeer{0};
};

} // namespace velmora_test
