// Looking programs up on the search path: only absolute entries count, whatever the working
// folder holds.

#include "platform/os/process.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/working_folder.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::ScopedWorkingFolder;
using test_support::TempDir;

// A program that leaves a mark when it runs.
void place_program(const fs::path& path, const fs::path& mark, fs::perms mode = fs::perms(0755)) {
    test_support::write_file(path, "#!/bin/sh\ntouch '" + mark.string() + "'\n");
    fs::permissions(path, mode);
}

std::string found(const Result<fs::path>& result) {
    return result ? result->string() : result.error();
}

TEST(FindProgram, TakesOnlyAbsoluteEntriesOfTheSearchPath) {
    TempDir dir{"find-program"};
    const fs::path mark = dir / "ran";
    const fs::path abs = dir / "abs";
    place_program(abs / "tool", mark);
    place_program(dir / "tool", mark);                              // the working folder
    place_program(dir / "rel" / "tool", mark);                      // a relative entry
    place_program(dir / "noexec" / "tool", mark, fs::perms(0644));  // may not be run
    fs::create_directories(dir / "folder" / "tool");                // not a file
    ScopedWorkingFolder inside(dir.path());

    const std::string kMissing = "No such file or directory (os error 2)";
    const std::string kDenied = "Permission denied (os error 13)";
    const struct {
        std::string search_path;
        std::string result;
    } cases[] = {
        {":" + abs.string(), (abs / "tool").string()},
        {abs.string() + ":", (abs / "tool").string()},
        {"rel:.:" + abs.string(), (abs / "tool").string()},
        {"", kMissing},
        {":", kMissing},
        {".", kMissing},
        {"rel", kMissing},
        {"./rel:rel/", kMissing},
        {(dir / "noexec").string() + ":" + abs.string(), (abs / "tool").string()},
        {(dir / "folder").string() + ":" + abs.string(), (abs / "tool").string()},
        {(dir / "noexec").string(), kDenied},
        {(dir / "nothing-here").string(), kMissing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(found(os::find_program("tool", c.search_path)), c.result) << c.search_path;
    }
    // A name with a folder in it is a path already; an empty name is nothing to find.
    EXPECT_EQ(found(os::find_program("rel/tool", abs.string())), "rel/tool");
    EXPECT_EQ(found(os::find_program("", abs.string())), kMissing);
    EXPECT_FALSE(fs::exists(mark));
}

TEST(FindProgram, WithoutPATHSearchesTheSystemsDefaultFolders) {
    test_support::ScopedEnv env;
    env.unset("PATH");
    const Result<fs::path> sh = os::find_program("sh");
    ASSERT_TRUE(sh) << sh.error();
    EXPECT_TRUE(*sh == "/bin/sh" || *sh == "/usr/bin/sh") << *sh;
}

// run_program (the process probes' "pgrep") looks its program up the same way.
TEST(FindProgram, AProbeNeverRunsAProgramFromTheWorkingFolder) {
    TempDir dir{"find-program"};
    const fs::path mark = dir / "ran";
    place_program(dir / "zorvane-probe-tool", mark);
    place_program(dir / "bin" / "zorvane-probe-tool", mark);
    ScopedWorkingFolder inside(dir.path());
    test_support::ScopedEnv env;
    for (const char* search_path : {"", ":", ".:bin", "bin:"}) {
        env.set("PATH", search_path);
        const auto result = os::run_program({"zorvane-probe-tool"});
        ASSERT_FALSE(result) << search_path;
        EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
    }
    EXPECT_FALSE(fs::exists(mark));
}

}  // namespace
