/*
 * Lets one launcher process serve the later ones of the same user over a Unix socket. start picks
 * a socket path in a private folder, falling back to a second path. If a socket of this user
 * answers, start sends the message and reports HandedOver; otherwise it removes a stale socket and
 * has Starter::listen bind a new one. The Listener's thread accepts one connection at a time, only
 * from peers with this effective user id, reads the whole message within the timeout and size
 * limit, decodes it and calls the callback. Destroying the Listener wakes that thread through an
 * eventfd, joins it and unlinks the socket only if it is still the file it bound.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/util/text.hpp"

namespace shell::single_instance {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::optional<sockaddr_un> address_of(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit together with its terminating NUL, which memcpy copies too; an empty path
    // is refused as well.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return std::nullopt;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

bool peer_is_us(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    // SO_PEERCRED gives the credentials of the process at the other end; a failed query counts as
    // another user.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

void set_send_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // Milliseconds are split into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE; short sends
        // resume at the unsent rest, and any error but EINTR, a send timeout included, stops
        // sending without report.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The whole message until the sender closes, or nothing when it is too big, too slow or broken.
std::optional<std::string> read_message(int fd, std::chrono::milliseconds timeout) {
    // One deadline covers the whole message, so each poll waits only the milliseconds left, not
    // `timeout` again.
    auto deadline = SteadyClock::now() + timeout;
    std::string bytes;
    char buffer[16384];
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        // Zero bytes means the sender closed its end, which marks the message complete.
        if (n == 0) return bytes;
        // The limit is checked before appending, so a message over kMaxMessageBytes is dropped
        // whole rather than cut.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxMessageBytes) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::filesystem::path folder_of(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The socket's folder must be a real folder of this user that nobody else can write to, or
// anyone could put a socket of their own, or a link, under the name. A missing one is made 0700.
std::optional<std::string> private_folder_problem(const std::string& path) {
    const std::filesystem::path folder = folder_of(path);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return fmt::format("cannot create {}: {}", folder.string(), os::error_text(errno));
    }
    struct stat st{};
    // lstat rather than stat, so a link to a folder fails S_ISDIR below instead of being followed;
    // 022 there are the group and other write bits.
    if (::lstat(folder.c_str(), &st) != 0) {
        return fmt::format("cannot inspect {}: {}", folder.string(), os::error_text(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        return fmt::format("{} is not a private folder of this user", folder.string());
    }
    return std::nullopt;
}

// The path to use and, when it is the fallback, why; a text when the launcher must start alone.
struct Place {
    std::string path;
    std::string note;
};

[[nodiscard]] std::expected<Place, std::string> choose_place(const std::string& path,
                                                             const Options& options) {
    // A runtime folder with a long name is as unusable as one that is not private.
    std::optional<std::string> problem = address_of(path)
                                             ? private_folder_problem(path)
                                             : fmt::format("the socket path {} is too long", path);
    if (!problem) return Place{path, {}};
    const std::string& fallback = options.fallback_path;
    if (fallback.empty()) return std::unexpected(fmt::format("{}; not listening", *problem));
    if (!address_of(fallback)) {
        return std::unexpected(
            fmt::format("{}; the socket path {} is too long", *problem, fallback));
    }
    // The folder's parents are ordinary folders of this user (the state folder); only the
    // socket's own folder must be private.
    if (auto made = os::create_dirs(folder_of(fallback).parent_path()); !made) {
        return std::unexpected(fmt::format("{}; cannot create {}: {}", *problem,
                                           folder_of(fallback).parent_path().string(),
                                           made.error()));
    }
    if (auto again = private_folder_problem(fallback)) {
        return std::unexpected(fmt::format("{}; {}; not listening", *problem, *again));
    }
    // The note records why the first path was left; start passes it on only when listening
    // succeeds.
    return Place{fallback, fmt::format("{}; listening in {} instead", *problem,
                                       folder_of(fallback).string())};
}

Started alone(std::string note) {
    Started started;
    started.outcome = Outcome::Alone;
    started.note = std::move(note);
    return started;
}

}  // namespace

struct Listener::Impl {
    std::string path;
    os::Fd socket;
    os::Fd wake;
    // Identity of the socket file as bound, so that only that file is ever unlinked.
    dev_t dev = 0;
    ino_t ino = 0;
    Callback callback;
    std::chrono::milliseconds read_timeout{};
    std::atomic<bool> removed{false};
    std::thread thread;

    void serve() {
        for (;;) {
            pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on the eventfd ends the thread, and it is checked before a pending
            // connection is taken.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            os::Fd conn(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn || !peer_is_us(conn.get())) continue;
            // Connections are served one after another on this thread, so a slow sender holds
            // later ones back for up to read_timeout.
            auto bytes = read_message(conn.get(), read_timeout);
            // The connection is closed before the callback runs, so the sender is not kept waiting
            // on it; the callback runs on this thread, not the one that called start.
            conn = os::Fd();
            if (!bytes) continue;
            if (auto message = decode_message(*bytes)) {
                callback(std::move(message->args), std::move(message->cwd));
            }
        }
    }
};

// Builds listeners; a friend so that Listener has no public constructor.
struct Starter {
    static Started listen(const std::string& path, const sockaddr_un& addr, Callback callback,
                          const Options& options) {
        os::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return alone(fmt::format("cannot create a socket: {}", os::error_text(errno)));
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            return alone(fmt::format("cannot listen on {}: {}", path, os::error_text(errno)));
        }
        // Peers are checked on accept as well; this only narrows who can connect.
        ::chmod(path.c_str(), 0600);
        struct stat st{};
        // The file's device and inode are read right after listening, so later removal can tell
        // this socket from one that replaced it; on failure the bound file is unlinked.
        if (::listen(fd.get(), 16) != 0 || ::lstat(path.c_str(), &st) != 0) {
            int err = errno;
            ::unlink(path.c_str());
            return alone(fmt::format("cannot listen on {}: {}", path, os::error_text(err)));
        }
        os::Fd wake(::eventfd(0, EFD_CLOEXEC));
        if (!wake) {
            int err = errno;
            ::unlink(path.c_str());
            return alone(fmt::format("cannot listen on {}: {}", path, os::error_text(err)));
        }
        auto impl = std::make_unique<Listener::Impl>();
        impl->path = path;
        impl->socket = std::move(fd);
        impl->wake = std::move(wake);
        impl->dev = st.st_dev;
        impl->ino = st.st_ino;
        impl->callback = std::move(callback);
        impl->read_timeout = options.read_timeout;
        // The thread holds a raw pointer to Impl; the destructor joins it before Impl is freed, so
        // the pointer never outlives the object.
        impl->thread = std::thread([raw = impl.get()] { raw->serve(); });

        Started started;
        started.outcome = Outcome::Listening;
        started.listener.reset(new Listener);
        started.listener->impl_ = std::move(impl);
        return started;
    }
};

Listener::~Listener() {
    if (!impl_) return;
    // Writing 1 to the eventfd wakes the poll in serve, which returns at its next check of the
    // wake descriptor.
    std::uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof(one));
    if (impl_->thread.joinable()) impl_->thread.join();
    remove_socket_file();
}

void Listener::remove_socket_file() {
    // exchange lets only the first call, from here or from the destructor, go on; later ones
    // return at once.
    if (!impl_ || impl_->removed.exchange(true)) return;
    struct stat st{};
    // Compared by device and inode so that a socket a newer launcher bound under the same name is
    // left in place.
    if (::lstat(impl_->path.c_str(), &st) == 0 && st.st_dev == impl_->dev &&
        st.st_ino == impl_->ino) {
        ::unlink(impl_->path.c_str());
    }
}

std::string socket_path(std::string_view identifier) {
    std::string name(identifier);
    for (char& c : name) {
        // Dots and dashes become underscores: "a.b-c" gives "a_b_c_si.sock" in
        // runtime_folder("a_b_c").
        if (c == '.' || c == '-') c = '_';
    }
    return (runtime_folder(name) / fmt::format("{}_si.sock", name)).string();
}

std::filesystem::path runtime_folder(std::string_view name) {
    if (auto dir = os::env_raw("XDG_RUNTIME_DIR"); dir && dir->starts_with('/')) return *dir;
    // Without an absolute XDG_RUNTIME_DIR the folder is per user under /tmp, such as
    // "/tmp/a_b_c-1000" for user id 1000.
    return fmt::format("/tmp/{}-{}", name, ::geteuid());
}

std::optional<std::string> fallback_socket_path(std::string_view identifier) {
    std::optional<std::filesystem::path> state = os::state_dir();
    if (!state) return std::nullopt;
    const std::filesystem::path socket(socket_path(identifier));
    // The state folder uses the identifier as given, but the file name is the same as
    // socket_path's.
    return (*state / identifier / "socket" / socket.filename()).string();
}

std::string encode_message(std::string_view cwd, std::span<const std::string> args) {
    std::string message(cwd);
    // Two NULs end the folder, which can hold no NUL itself; the arguments follow, separated by
    // one NUL, so folder "/w" with "x" and "y" encodes as "/w\0\0x\0y".
    message.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) message.push_back('\0');
        message += args[i];
    }
    return message;
}

std::optional<Message> decode_message(std::string_view bytes) {
    if (!util::valid_utf8(bytes)) return std::nullopt;
    Message message;
    // Since the folder holds no NUL, the first double NUL is always the separator even when
    // arguments are empty: "/w\0\0\0y" decodes to the arguments "" and "y".
    std::size_t split = bytes.find(std::string_view("\0\0", 2));
    if (split == std::string_view::npos) {
        // Bytes without the separator yield an empty folder and a single empty argument, whatever
        // they held.
        message.args.emplace_back();
        return message;
    }
    message.cwd = std::string(bytes.substr(0, split));
    std::string_view rest = bytes.substr(split + 2);
    for (;;) {
        std::size_t nul = rest.find('\0');
        message.args.emplace_back(rest.substr(0, nul));
        if (nul == std::string_view::npos) break;
        rest.remove_prefix(nul + 1);
    }
    return message;
}

std::string own_message() {
    std::string cwd;
    if (char* dir = ::getcwd(nullptr, 0)) {
        cwd = dir;
        std::free(dir);
        // decode_message refuses text that is not valid UTF-8, so such a folder is sent empty
        // rather than spoil the whole message.
        if (!util::valid_utf8(cwd)) cwd.clear();
    }
    // Unreadable, it hands over no arguments, as an empty command line would.
    return encode_message(cwd, os::own_arguments().value_or(std::vector<std::string>()));
}

Started start(const std::string& requested_path, std::string_view message, Callback callback,
              Options options) {
    auto place = choose_place(requested_path, options);
    if (!place) return alone(std::move(place).error());
    const std::string& path = place->path;
    const auto addr = address_of(path);

    struct stat st{};
    // An existing entry under the name is either a running launcher's socket or a stale one; no
    // entry at all goes straight to listening.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            return alone(fmt::format("{} is not a socket of this user; not listening", path));
        }
        os::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return alone(fmt::format("cannot create a socket: {}", os::error_text(errno)));
        // The send timeout bounds send_all, so a launcher that accepts but never reads cannot hang
        // this one.
        set_send_timeout(fd.get(), options.read_timeout);
        // addr holds a value here because choose_place only returns paths that address_of accepts.
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
            if (!peer_is_us(fd.get())) {
                return alone(fmt::format("the launcher on {} runs as another user", path));
            }
            send_all(fd.get(), message);
            Started started;
            started.outcome = Outcome::HandedOver;
            return started;
        }
        int err = errno;
        // Only a refused connection or a vanished file marks the socket stale; any other error
        // leaves it in place and starts without listening.
        if (err != ECONNREFUSED && err != ENOENT) {
            return alone(fmt::format("cannot connect to {}: {}", path, os::error_text(err)));
        }
        // Stale: left by a launcher that did not end cleanly. Removed only while still ours.
        struct stat again{};
        if (::lstat(path.c_str(), &again) == 0 && again.st_ino == st.st_ino &&
            again.st_dev == st.st_dev) {
            ::unlink(path.c_str());
        }
    } else if (errno != ENOENT) {
        return alone(fmt::format("cannot inspect {}: {}", path, os::error_text(errno)));
    }
    Started started = Starter::listen(path, *addr, std::move(callback), options);
    if (started.outcome == Outcome::Listening) started.note = std::move(place->note);
    return started;
}

}  // namespace shell::single_instance
