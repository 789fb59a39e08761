/*
 * Runs a loopback TCP server whose replies are written by a caller's script rather than by an HTTP
 * library. The constructor binds and starts an acceptor thread. That thread gives each accepted
 * socket its own thread, which reads the request head and then hands a Connection to the script.
 * The `stopping` flag is guarded by the mutex and is polled by every blocking loop, so the
 * destructor can end all threads quickly. Teardown has a fixed order: raise the flag, wake any
 * pauses, join the acceptor, then join the connection threads.
 */
#include "support/scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

namespace {

// Each poll in the accept loop and the head reader waits at most this long, so a raised stop flag
// is noticed within about 20 ms.
constexpr int kPollMs = 20;

}  // namespace

struct ScriptedServer::Impl {
    Script script;
    int listener = -1;
    std::uint16_t port = 0;
    // Counted as soon as accept succeeds, so this includes connections whose head never arrived
    // and whose script never ran.
    std::atomic<int> accepted{0};
    std::atomic<int> sends{0};

    // Guards `stopping` and `connections`; `wake` is the condition pause() waits on, so a stop can
    // cut a pause short.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<std::thread> connections;
    std::thread acceptor;

    bool is_stopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    // Reads until the blank line that ends the request's head; false when the peer or the
    // server goes first.
    bool read_request_head(int fd) {
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, kPollMs);
            // The flag is checked after every poll, even one that found data, so a stop wins over
            // a client that keeps sending.
            if (is_stopping()) return false;
            // A timeout or a failed poll (such as an interrupted one) just loops back to the stop
            // check.
            if (ready <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A zero read means the peer closed before finishing its head; a negative one is a
            // receive error.
            if (n <= 0) return false;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // The script runs only after a complete head has been read, and the socket is shut down and
    // closed here whatever happened.
    void serve(ScriptedServer& owner, int fd) {
        if (read_request_head(fd)) {
            Connection connection(fd, owner);
            script(connection);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    void accept_loop(ScriptedServer& owner) {
        while (!is_stopping()) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0) continue;
            // Each poll timeout or failed accept goes back to the stop check instead of blocking
            // indefinitely.
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted;
            // Threads are appended under the mutex; the destructor walks this list only after
            // joining the acceptor, so the list no longer grows by then.
            std::lock_guard lock(mutex);
            connections.emplace_back([this, &owner, fd] { serve(owner, fd); });
        }
    }
};

// Loops over partial writes until every byte is out. MSG_NOSIGNAL turns a closed peer into an
// error rather than SIGPIPE. `sends` counts only calls that wrote everything.
bool ScriptedServer::Connection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (server_.impl_->is_stopping()) return false;
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ++server_.impl_->sends;
    return true;
}

bool ScriptedServer::Connection::pause(std::chrono::milliseconds duration) {
    Impl& impl = *server_.impl_;
    std::unique_lock lock(impl.mutex);
    // wait_for with a predicate returns true when `stopping` became true; negating it gives true
    // only when the full duration passed. It returns false at once if already stopping.
    return !impl.wake.wait_for(lock, duration, [&] { return impl.stopping; });
}

// The zeroed address leaves port 0, so the kernel picks a free port and getsockname reads it back.
// Any failed step aborts.
ScriptedServer::ScriptedServer(Script script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (impl_->listener < 0 ||
        ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listener, 16) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        std::fprintf(stderr, "scripted server: cannot listen on 127.0.0.1\n");
        std::abort();
    }
    impl_->port = ntohs(addr.sin_port);
    // Started last, so the port and listener are already set before any connection is served.
    impl_->acceptor = std::thread([this] { impl_->accept_loop(*this); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    // Wakes scripts inside pause() so they see false and return instead of sleeping out their
    // duration.
    impl_->wake.notify_all();
    impl_->acceptor.join();
    // No new connection threads once the acceptor has ended.
    for (std::thread& thread : impl_->connections) thread.join();
    ::close(impl_->listener);
}

std::string ScriptedServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

int ScriptedServer::connections() const {
    return impl_->accepted.load();
}

int ScriptedServer::sends() const {
    return impl_->sends.load();
}

namespace scripts {

ScriptedServer::Script trickled_headers(std::chrono::milliseconds every, int lines) {
    return [every, lines](ScriptedServer::Connection& c) {
        // The head promises a five-byte body, but neither the blank line nor the body is ever
        // sent; the first false from send or pause ends the script.
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n")) return;
        for (int i = 0; i < lines; ++i) {
            if (!c.pause(every) || !c.send("X-Trickle: " + std::to_string(i) + "\r\n")) return;
        }
    };
}

ScriptedServer::Script interim_answers(std::chrono::milliseconds every, int count) {
    return [every, count](ScriptedServer::Connection& c) {
        for (int i = 0; i < count; ++i) {
            if (!c.send("HTTP/1.1 102 Processing\r\n\r\n") || !c.pause(every)) return;
        }
    };
}

ScriptedServer::Script send_then_wait(std::string bytes, std::chrono::milliseconds silence) {
    return [bytes = std::move(bytes), silence](ScriptedServer::Connection& c) {
        // The result of pause is not needed: the connection is closed when the script returns
        // either way.
        if (c.send(bytes)) c.pause(silence);
    };
}

}  // namespace scripts

}  // namespace test_support
