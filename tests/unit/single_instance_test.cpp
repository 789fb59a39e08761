/*
 * Tests single-instance coordination over a Unix-domain stream socket. socket_path picks where the
 * socket lives; start either listens, hands a message to a listener already there, or runs alone
 * with a note saying why; encode_message and decode_message define the bytes sent. A message is
 * the working directory, two NUL bytes, then the NUL-joined arguments, and decoding refuses text
 * that is not UTF-8. TempDir and ScopedEnv keep each test's files and environment apart, and Inbox
 * gathers callbacks from the listener thread under a mutex so tests can wait for the n-th message.
 * Tests that give files to another user run only as root and skip otherwise.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/single_instance.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace si = shell::single_instance;
using namespace std::chrono_literals;

// User and group given to files and to a forked child to stand for another local user in the
// root-only tests.
constexpr uid_t kNobody = 65534;

class TempDir {
public:
    TempDir() {
        // mkdtemp fills in the XXXXXX inside the buffer, so a mutable string is passed.
        std::string pattern = "/tmp/si_test_XXXXXX";
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Collects hand-overs from the listener thread.
class Inbox {
public:
    si::Callback callback() {
        // Runs on the listener thread; the lock guards messages_, and notify_all wakes any
        // wait_for.
        return [this](std::vector<std::string> args, std::string cwd) {
            std::lock_guard lock(mutex_);
            messages_.push_back({std::move(args), std::move(cwd)});
            cv_.notify_all();
        };
    }
    // Waits up to a deadline for the n-th message (1-based).
    std::optional<si::Message> wait_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        // Gives up after 10 seconds with nullopt; the predicate also covers spurious wakeups, and
        // a copy is returned because the vector may grow once the lock is released.
        if (!cv_.wait_for(lock, 10s, [&] { return messages_.size() >= n; })) return std::nullopt;
        return messages_[n - 1];
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<si::Message> messages_;
};

int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-filled and at most size-1 bytes are copied, so sun_path always ends in a NUL
    // even when path is too long.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_and_close(const std::string& path, const std::string& bytes) {
    int fd = connect_to(path);
    ASSERT_GE(fd, 0);
    std::size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a peer that has already closed into an error instead of a SIGPIPE
        // that would kill the test; the loop resends what a partial send left and stops at the
        // first error.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// A socket file with nobody listening, as a killed launcher leaves it.
void make_stale_socket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // bind creates the socket file; closing without listen leaves a file that refuses connections,
    // which start must treat as stale.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
}

TEST(SingleInstancePath, SocketIsInTheUsersRuntimeFolderWithDotsAndDashesReplaced) {
    test_support::ScopedEnv env;
    // The fallback folder is /tmp/<name>-<euid>; the socket name is the identifier with dots and
    // dashes turned into underscores plus "_si.sock". An empty or relative XDG_RUNTIME_DIR is
    // treated like an unset one.
    const std::string fallback = "/tmp/com_zorvane_launcher_ui-" + std::to_string(::geteuid());
    struct Case {
        std::optional<std::string> runtime_dir;
        std::string path;
    };
    const Case cases[] = {
        {"/run/user/1000", "/run/user/1000/com_zorvane_launcher_ui_si.sock"},
        {std::nullopt, fallback + "/com_zorvane_launcher_ui_si.sock"},
        {"", fallback + "/com_zorvane_launcher_ui_si.sock"},
        {"relative/dir", fallback + "/com_zorvane_launcher_ui_si.sock"},
    };
    for (const Case& c : cases) {
        if (c.runtime_dir) {
            env.set("XDG_RUNTIME_DIR", *c.runtime_dir);
        } else {
            env.unset("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(si::socket_path("com.zorvane.launcher-ui"), c.path)
            << c.runtime_dir.value_or("(unset)");
    }
}

// Another local user creating the socket name first must not keep the launcher from listening.
class SquattedSocketName : public ::testing::Test {
protected:
    void SetUp() override {
        // chown to another user needs root.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    }
    void TearDown() override {
        std::error_code ignored;
        // These paths lie in the shared /tmp, outside any TempDir, so they are removed here.
        fs::remove_all(fallback_folder(), ignored);
        fs::remove(shared_tmp_name(), ignored);
    }
    // Unique per test process, so that parallel runs and a real launcher never meet.
    std::string identifier() const { return "test.squat-" + std::to_string(::getpid()); }
    // Same rule as socket_path applies to the identifier: with pid 1234, "test.squat-1234" becomes
    // "test_squat_1234".
    std::string name() const { return "test_squat_" + std::to_string(::getpid()); }
    fs::path fallback_folder() const {
        return fs::path("/tmp") / (name() + "-" + std::to_string(::geteuid()));
    }
    // Where the socket used to be: straight in the shared /tmp.
    fs::path shared_tmp_name() const { return fs::path("/tmp") / (name() + "_si.sock"); }

    test_support::ScopedEnv env_;
    TempDir runtime_;
    Inbox inbox_;
};

TEST_F(SquattedSocketName, ASocketOfAnotherUserInTmpDoesNotStopTheLauncherListening) {
    // A stale socket owned by kNobody sits where the socket used to live; with XDG_RUNTIME_DIR
    // set, socket_path must not lead there at all.
    make_stale_socket(shared_tmp_name());
    ASSERT_EQ(::chown(shared_tmp_name().c_str(), kNobody, kNobody), 0);
    env_.set("XDG_RUNTIME_DIR", runtime_.path().string());

    const std::string path = si::socket_path(identifier());
    EXPECT_EQ(fs::path(path).parent_path(), runtime_.path());
    auto first = si::start(path, "", inbox_.callback());
    ASSERT_EQ(first.outcome, si::Outcome::Listening) << first.note;
    // The length 4 is given explicitly because the embedded NULs would cut a C string short; this
    // decodes to cwd "d" and arguments {"a"}.
    auto second = si::start(path, std::string("d\0\0a", 4), [](auto, auto) {});
    EXPECT_EQ(second.outcome, si::Outcome::HandedOver);
    EXPECT_TRUE(inbox_.wait_for(1).has_value());
}

TEST_F(SquattedSocketName, WithoutARuntimeFolderAPrivateFolderIsMadeInTmp) {
    env_.unset("XDG_RUNTIME_DIR");
    const std::string path = si::socket_path(identifier());
    ASSERT_EQ(fs::path(path).parent_path(), fallback_folder());

    auto first = si::start(path, "", inbox_.callback());
    ASSERT_EQ(first.outcome, si::Outcome::Listening) << first.note;
    struct stat st{};
    // lstat does not follow links, so this checks a real directory with mode exactly 0700, owned
    // by the effective user.
    ASSERT_EQ(::lstat(fallback_folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    auto second = si::start(path, std::string("d\0\0a", 4), [](auto, auto) {});
    EXPECT_EQ(second.outcome, si::Outcome::HandedOver);
}

TEST_F(SquattedSocketName, AFolderInTmpThatIsNotPrivatelyOursIsNotUsed) {
    env_.unset("XDG_RUNTIME_DIR");
    const std::string path = si::socket_path(identifier());
    const std::string folder = fallback_folder().string();
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // Each planted folder must make start run alone with this exact note, create no socket, and
    // write nothing through the link into runtime_.
    const Case cases[] = {
        {"another user's folder",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
         }},
        {"a folder anyone can write to",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
         }},
        {"a link to a folder", [&] { fs::create_directory_symlink(runtime_.path(), folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The previous case's folder or link is still there; remove_all on a link removes the
        // link, not its target.
        fs::remove_all(folder, ignored);
        c.plant();
        auto started = si::start(path, "", inbox_.callback());
        EXPECT_EQ(started.outcome, si::Outcome::Alone);
        EXPECT_EQ(started.note, folder + " is not a private folder of this user; not listening");
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_TRUE(fs::is_empty(runtime_.path()));
    }
}

// Another user taking the fixed name in /tmp first must not make every launcher of this user run
// alone: the socket moves below the user's own state folder, and the note says so.
TEST_F(SquattedSocketName, AFolderInTmpTakenByAnotherUserMovesTheSocketBelowTheStateFolder) {
    TempDir state;
    // unset and set return the ScopedEnv, so calls chain.
    env_.unset("XDG_RUNTIME_DIR").set("XDG_STATE_HOME", state.path().string());
    const std::string taken = fallback_folder().string();
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::chown(taken.c_str(), kNobody, kNobody), 0);
    const std::string path = si::socket_path(identifier());

    // Expected private folder: $XDG_STATE_HOME/<identifier>/socket, with the socket named as in
    // /tmp inside it.
    const fs::path own = state.path() / identifier() / "socket";
    const std::optional<std::string> fallback = si::fallback_socket_path(identifier());
    ASSERT_EQ(fallback, (own / (name() + "_si.sock")).string());
    // start uses fallback_path only when the folder of path is refused, as the note below records.
    const si::Options options{.fallback_path = *fallback};
    auto first = si::start(path, "", inbox_.callback(), options);
    ASSERT_EQ(first.outcome, si::Outcome::Listening) << first.note;
    EXPECT_EQ(first.note, taken + " is not a private folder of this user; listening in " +
                              own.string() + " instead");
    struct stat st{};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A second launcher falls back the same way and finds the first there.
    auto second = si::start(path, std::string("d\0\0a", 4), [](auto, auto) {}, options);
    EXPECT_EQ(second.outcome, si::Outcome::HandedOver);
    EXPECT_TRUE(inbox_.wait_for(1).has_value());

    // A fallback past the socket address's length is no place either.
    const std::string too_long = (state.path() / std::string(120, 'x') / "s.sock").string();
    auto third = si::start(path, "", inbox_.callback(), {.fallback_path = too_long});
    EXPECT_EQ(third.outcome, si::Outcome::Alone);
    EXPECT_EQ(third.note, taken + " is not a private folder of this user; the socket path " +
                              too_long + " is too long");
}

// A runtime folder whose socket path does not fit a socket address is no place for the socket:
// it moves below the state folder as for a folder that is not private, and a second launcher
// finds it there.
TEST_F(SquattedSocketName, ARuntimeFolderTooLongForASocketMovesTheSocketBelowTheStateFolder) {
    TempDir state;
    // The 100-character component pushes the full socket path past 107 bytes, the most sun_path
    // holds with its terminating NUL, as asserted below.
    const fs::path deep = runtime_.path() / std::string(100, 'r');
    fs::create_directories(deep);
    // owner_all makes the deep folder private, so only the path's length is at issue.
    fs::permissions(deep, fs::perms::owner_all);
    env_.set("XDG_RUNTIME_DIR", deep.string()).set("XDG_STATE_HOME", state.path().string());
    const std::string path = si::socket_path(identifier());
    ASSERT_GT(path.size(), 107u);
    const fs::path own = state.path() / identifier() / "socket";
    const si::Options options{.fallback_path = *si::fallback_socket_path(identifier())};

    auto first = si::start(path, "", inbox_.callback(), options);
    ASSERT_EQ(first.outcome, si::Outcome::Listening) << first.note;
    EXPECT_EQ(first.note, "the socket path " + path + " is too long; listening in " + own.string() +
                              " instead");
    EXPECT_TRUE(fs::is_socket(own / (name() + "_si.sock")));
    auto second = si::start(path, std::string("d\0\0a", 4), [](auto, auto) {}, options);
    EXPECT_EQ(second.outcome, si::Outcome::HandedOver);
    EXPECT_TRUE(inbox_.wait_for(1).has_value());
    // Nothing may be created in the folder whose path was too long.
    EXPECT_TRUE(fs::is_empty(deep));
}

TEST(SingleInstanceMessage, EncodesDirectoryTwoNulsAndNulJoinedArguments) {
    std::vector<std::string> args = {"/opt/zorvane-launcher", "--flag", ""};
    // 7 bytes of directory, 2 NULs, then "arg0\0--flag\0" where the last empty argument adds
    // nothing after its separator: 7 + 2 + 21 + 1 + 6 + 1 = 38.
    EXPECT_EQ(si::encode_message("/home/u", args),
              std::string("/home/u\0\0/opt/zorvane-launcher\0--flag\0", 38));
}

TEST(SingleInstanceMessage, DecodesAsTheReceiverSplitsIt) {
    using S = std::string;
    struct Case {
        S bytes;
        S cwd;
        std::vector<S> args;
    };
    // The directory ends at the first NUL pair and the rest splits at every NUL. Without a pair,
    // the directory is empty and the arguments are one empty string. "d\0\0\0x" leaves "\0x",
    // giving {"", "x"}; "d\0\0a\0\0b" leaves "a\0\0b", giving {"a", "", "b"}.
    const Case cases[] = {
        {S("/home/u\0\0/bin/l\0-x", 18), "/home/u", {"/bin/l", "-x"}},
        {S("no pair here"), "", {""}},
        {S("one\0nul", 7), "", {""}},
        {S("\0\0", 2), "", {""}},
        {S("d\0\0\0x", 5), "d", {"", "x"}},
        {S("d\0\0a\0\0b", 7), "d", {"a", "", "b"}},
        {S("/home/\xc3\xbc\0\0\xe2\x82\xac", 13), "/home/\xc3\xbc", {"\xe2\x82\xac"}},
    };
    for (const Case& c : cases) {
        auto message = si::decode_message(c.bytes);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->cwd, c.cwd);
        EXPECT_EQ(message->args, c.args);
    }
}

TEST(SingleInstanceMessage, RefusesTextThatIsNotUtf8) {
    using S = std::string;
    const S cases[] = {
        S("\xff\0\0a", 4),         // not a lead byte
        S("a\0\0\xc3", 4),         // truncated sequence
        S("\xc0\xaf\0\0", 4),      // overlong form
        S("\xed\xa0\x80\0\0", 5),  // surrogate
        S("\xf4\x90\x80\x80", 4),  // beyond U+10FFFF
    };
    // Each case must fail as a whole, not decode with the bad bytes dropped.
    for (const S& bytes : cases) EXPECT_FALSE(si::decode_message(bytes).has_value());
}

TEST(SingleInstanceMessage, OwnMessageStartsWithWorkingDirectory) {
    auto message = si::decode_message(si::own_message());
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->cwd, fs::current_path().string());
    ASSERT_FALSE(message->args.empty());
    // program_invocation_name is the glibc global holding the name the process was invoked with.
    EXPECT_EQ(message->args[0], program_invocation_name);
}

class SingleInstance : public ::testing::Test {
protected:
    // Each test gets its own folder, so no socket survives into another test.
    std::string path() const { return (dir_.path() / "si.sock").string(); }
    TempDir dir_;
    Inbox inbox_;
};

TEST_F(SingleInstance, SecondStartHandsOverToFirst) {
    // The message of a start that ends up listening is not sent anywhere.
    auto first = si::start(path(), "unused", inbox_.callback());
    ASSERT_EQ(first.outcome, si::Outcome::Listening) << first.note;

    std::vector<std::string> args = {"/bin/launcher", "--x"};
    auto second = si::start(path(), si::encode_message("/work", args), [](auto, auto) {});
    EXPECT_EQ(second.outcome, si::Outcome::HandedOver);
    // A start that hands over keeps no listener; only the listening start owns one.
    EXPECT_EQ(second.listener, nullptr);

    auto message = inbox_.wait_for(1);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->cwd, "/work");
    EXPECT_EQ(message->args, args);
}

TEST_F(SingleInstance, SocketFileIsPrivateAndRemovedWhenListenerEnds) {
    auto first = si::start(path(), "", inbox_.callback());
    ASSERT_EQ(first.outcome, si::Outcome::Listening) << first.note;
    struct stat st{};
    ASSERT_EQ(::lstat(path().c_str(), &st), 0);
    // Only the owner may connect, because the file mode allows no one else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Destroying the listener must remove the socket file; symlink_status makes even a dangling
    // link count as still there.
    first.listener.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path())));
}

TEST_F(SingleInstance, StaleSocketIsRemovedAndReplaced) {
    make_stale_socket(path());
    auto started = si::start(path(), "", inbox_.callback());
    ASSERT_EQ(started.outcome, si::Outcome::Listening) << started.note;

    send_and_close(path(), std::string("d\0\0a", 4));
    EXPECT_TRUE(inbox_.wait_for(1).has_value());
}

TEST_F(SingleInstance, FileThatIsNotOurSocketIsLeftAlone) {
    std::ofstream(path()) << "data";
    auto started = si::start(path(), "", inbox_.callback());
    EXPECT_EQ(started.outcome, si::Outcome::Alone);
    EXPECT_FALSE(started.note.empty());
    // The regular file keeps its 4 bytes: start neither deleted nor overwrote it.
    EXPECT_EQ(fs::file_size(path()), 4u);
}

TEST_F(SingleInstance, SocketOfAnotherUserIsNeitherUsedNorRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the socket file to another user";
    make_stale_socket(path());
    ASSERT_EQ(::chown(path().c_str(), kNobody, kNobody), 0);

    auto started = si::start(path(), "", inbox_.callback());
    EXPECT_EQ(started.outcome, si::Outcome::Alone);
    struct stat st{};
    ASSERT_EQ(::lstat(path().c_str(), &st), 0);
    // The other user's socket is still there, still theirs.
    EXPECT_EQ(st.st_uid, kNobody);
}

TEST_F(SingleInstance, MessageFromAnotherUserIsDropped) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto first = si::start(path(), "", inbox_.callback());
    ASSERT_EQ(first.outcome, si::Outcome::Listening) << first.note;
    // Open the file and its folder so that only the peer check stands in the way.
    ASSERT_EQ(::chmod(path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);

    pid_t child = ::fork();
    if (child == 0) {
        // Exit codes 2 and 3 tell a failed setuid from a failed connect; 0 is required below.
        if (::setuid(kNobody) != 0) ::_exit(2);
        int fd = connect_to(path());
        if (fd < 0) ::_exit(3);
        (void)!::send(fd, "x\0\0other", 8, MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // The other user's message went first, so if it had been accepted, wait_for(1) would return
    // cwd "x" instead of "mine".
    send_and_close(path(), std::string("mine\0\0a", 7));
    auto message = inbox_.wait_for(1);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->cwd, "mine");
    // A count of 1 shows the other user's message never reached the callback.
    EXPECT_EQ(inbox_.count(), 1u);
}

TEST_F(SingleInstance, OversizedBrokenAndSilentMessagesAreDroppedAndServingGoesOn) {
    // With read_timeout at 200 ms, the silent connection below must not stop the listener from
    // serving the last message.
    auto first = si::start(path(), "", inbox_.callback(), {.read_timeout = 200ms});
    ASSERT_EQ(first.outcome, si::Outcome::Listening) << first.note;

    // One byte over kMaxMessageBytes.
    send_and_close(path(), std::string(si::kMaxMessageBytes + 1, 'a'));
    // A directory that is not UTF-8, so decoding fails.
    send_and_close(path(), std::string("\xff\0\0x", 4));
    int silent = connect_to(path());  // connects and never sends or closes
    ASSERT_GE(silent, 0);
    send_and_close(path(), std::string("last\0\0a", 7));

    auto message = inbox_.wait_for(1);
    ::close(silent);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->cwd, "last");
    // None of the three bad connections reached the callback.
    EXPECT_EQ(inbox_.count(), 1u);
}

}  // namespace
