/*
 * Installs a new launcher executable over the running one and checks that it starts.
 * replace_executable writes the image to a randomly named hidden temporary beside the target and
 * runs an optional check. When asked, it then hard-links the current launcher to a hidden ".prev"
 * name before the temporary is renamed over the target. probe_launcher runs a candidate with
 * --version in an environment naming the expected version, and accepts it only if it exits 0 and
 * prints that version as its first line. remove_leftovers clears stale temporaries, and optionally
 * the .prev copy, using the same install_temporaries pattern.
 */
#include "shell/updater.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/os/os.hpp"
#include "platform/os/process.hpp"
#include "platform/util/outside.hpp"

namespace shell::updater {

namespace {

std::string random_suffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix;
    // Twelve characters drawn from 36 give 36^12 possible names, so concurrent installs are
    // unlikely to collide.
    for (int i = 0; i < 12; ++i) suffix.push_back(kChars[device() % (sizeof(kChars) - 1)]);
    return suffix;
}

// An install's temporaries beside `target`: ".<name>.<random>.new", written by replace_executable
// and taken by remove_leftovers.
os::TemporaryName install_temporaries(const std::filesystem::path& target) {
    // For a target named launcher, names look like ".launcher.ab12cd34ef56.new".
    return {fmt::format(".{}.", target.filename().string()), ".new"};
}

// The text of a replacement that failed at a step of the write through its temporary.
std::string replace_failure(const os::ThroughError& error, const std::filesystem::path& folder,
                            const std::filesystem::path& temporary,
                            const std::filesystem::path& target) {
    using Step = os::ThroughStep;
    const int number = error.error_number;
    // Permission or read-only errors at creation are reported against the folder, since no file
    // could be made in it at all.
    if (error.step == Step::Create && (number == EACCES || number == EPERM || number == EROFS)) {
        return fmt::format("{} is not writable", folder.string());
    }
    std::string_view what;
    switch (error.step) {
        case Step::Create:
            what = "cannot create";
            break;
        case Step::Mode:
            what = "cannot set the mode of";
            break;
        case Step::Write:
            what = "cannot write";
            break;
        case Step::Flush:
            what = "cannot flush";
            break;
        case Step::Close:
            what = "cannot close";
            break;
        case Step::Rename:
            // A failed rename leaves a complete temporary, so the message names the target that
            // could not be replaced.
            return fmt::format("cannot replace {}: {}", target.string(), error.text);
        case Step::BeforeRename:
        case Step::FolderFlush:
            // These texts are already whole messages, for example the check's own error or the
            // path_error built in before_rename.
            return error.text;
    }
    // This gives, for example, "cannot flush <temporary>: <text>".
    return fmt::format("{} {}: {}", what, temporary.string(), error.text);
}

}  // namespace

std::vector<std::string> restart_environment(std::string_view version) {
    // The "=" in the prefix keeps a variable whose name only begins with the same letters, while
    // any earlier value of this one is dropped. Exactly one entry then carries the new version.
    const std::string into = fmt::format("{}=", kRestartedIntoVariable);
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with(into)) env.emplace_back(text);
    }
    env.push_back(fmt::format("{}{}", into, version));
    return env;
}

[[nodiscard]] Status probe_launcher(const std::filesystem::path& file, std::string_view version,
                                    std::chrono::milliseconds limit) {
    // Only the first line counts; what follows is read and dropped.
    constexpr std::size_t kKeptOutput = 256;
    auto did_not_start = [](std::string what) {
        return std::unexpected(fmt::format("the new launcher did not start: {}", what));
    };
    const std::string args[] = {"--version"};
    auto run =
        os::run_limited(file.string(), args, restart_environment(version), limit, kKeptOutput);
    // The file was written just now: a child that another thread forks meanwhile holds it busy.
    for (const auto wait : os::kBusyRetryWaits) {
        // Retries only while the failure is ETXTBSY, pausing by each wait in turn. After the last
        // wait, whatever the final run returned stands.
        if (run || run.error().number != ETXTBSY) break;
        std::this_thread::sleep_for(wait);
        run =
            os::run_limited(file.string(), args, restart_environment(version), limit, kKeptOutput);
    }
    if (!run) return did_not_start(fmt::format("it could not be run: {}", run.error().text));
    switch (run->end) {
        case os::LimitedRun::End::TimeLimit:
            // A limit of 5000 ms reads "5 s"; a limit of 1500 ms reads "1500 ms".
            return did_not_start(
                limit.count() % 1000 == 0
                    ? fmt::format("it did not exit within {} s", limit.count() / 1000)
                    : fmt::format("it did not exit within {} ms", limit.count()));
        case os::LimitedRun::End::Signalled:
            return did_not_start(fmt::format("it was killed by signal {}", run->code));
        case os::LimitedRun::End::Exited:
            break;
    }
    if (run->code != 0) return did_not_start(fmt::format("it exited with status {}", run->code));
    if (run->out.empty()) {
        return did_not_start(std::string("it exited with status 0 without printing its version"));
    }
    // With no newline, find returns npos and the whole output is compared. "1.3\nmore" compares as
    // "1.3".
    const std::string_view first_line = std::string_view(run->out).substr(0, run->out.find('\n'));
    if (first_line != version) {
        return did_not_start(fmt::format("it printed {}", util::quote_text(first_line)));
    }
    return {};
}

std::filesystem::path previous_copy(const std::filesystem::path& target) {
    // For /opt/x/launcher, this gives /opt/x/.launcher.prev.
    return target.parent_path() / fmt::format(".{}.prev", target.filename().string());
}

bool is_install_temporary(const std::filesystem::path& target, const std::filesystem::path& file) {
    // Both the folder and the name pattern must match, so a same-named file elsewhere is never
    // taken for a temporary.
    return file.parent_path() == target.parent_path() &&
           install_temporaries(target).names(file.filename().string());
}

std::vector<std::filesystem::path> remove_leftovers(const std::filesystem::path& target,
                                                    Sweep sweep) {
    std::filesystem::path folder = target.parent_path();
    // A bare file name has an empty parent, which here means the current folder.
    if (folder.empty()) folder = ".";
    const os::TemporaryName temporaries = install_temporaries(target);
    std::vector<std::filesystem::path> removed = os::remove_stale_temporaries(
        folder, [&](std::string_view name) { return temporaries.names(name); });
    const std::filesystem::path kept = previous_copy(target);
    // Only TemporariesAndPrevious removes the copy. A failed unlink, including a missing file, is
    // silent, so removed lists only what was actually deleted.
    if (sweep == Sweep::TemporariesAndPrevious && ::unlink(kept.c_str()) == 0) {
        removed.push_back(folder / kept.filename());
    }
    return removed;
}

[[nodiscard]] Status replace_executable(const std::filesystem::path& target,
                                        std::string_view executable, PreviousLauncher previous,
                                        const WrittenCheck& check) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::filesystem::path temporary =
        folder / install_temporaries(target).with(random_suffix());
    // The previous launcher stays reachable (a hard link, so the path never names no file)
    // until the new image runs; a failed exec of the new one puts it back.
    const std::filesystem::path kept = previous_copy(target);
    auto before_rename = [&](const std::filesystem::path& written) -> Status {
        // The check runs on the written temporary first, so a failing image leaves any existing
        // .prev and the target untouched.
        if (check) TRY(check(written));
        if (previous == PreviousLauncher::Keep) {
            // link() refuses an existing name, so a stale copy is removed first; its absence is
            // fine.
            if (::unlink(kept.c_str()) != 0 && errno != ENOENT) {
                return std::unexpected(os::path_error("cannot remove", kept, errno));
            }
            // The hard link shares the running launcher's file, so it costs no copy and stays
            // valid after the rename replaces the target's name.
            if (::link(target.c_str(), kept.c_str()) != 0) {
                return std::unexpected(
                    os::path_error("cannot keep the running launcher as", kept, errno));
            }
        }
        return {};
    };
    // Exactly rwxr-xr-x whatever the umask; never a set-user or set-group bit.
    auto replaced = os::write_through(target, temporary, executable, {0755, os::Umask::Ignored},
                                      os::FolderFlush::Required, before_rename);
    // A folder that cannot be flushed leaves the new launcher in place; only the rename's
    // durability is not promised.
    if (replaced || replaced.error().step == os::ThroughStep::FolderFlush) return {};
    // A failed rename leaves the old launcher at the target, so the copy made moments before is
    // dropped; the unlink result is ignored.
    if (replaced.error().step == os::ThroughStep::Rename && previous == PreviousLauncher::Keep) {
        ::unlink(kept.c_str());
    }
    return std::unexpected(replace_failure(replaced.error(), folder, temporary, target));
}

}  // namespace shell::updater
