/*
 * Tests how the game's paths follow from the environment. The install root comes from its variable
 * exactly as set, or from the per-user data folder when that variable is unset. The game root, the
 * two executable candidates and the player log folder all derive from it. The fixture saves and
 * unsets every location variable before each test and restores them afterwards, so tests may set
 * them freely. It also gives each test a fresh temporary folder for cases that need real files on
 * disk.
 */
#include "src/game/locations.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own folder and the location variables unset; the environment is restored.
class GameLocations : public ::testing::Test {
protected:
    // SetUp saves and unsets each variable in this list, and TearDown restores each one, so a
    // variable added here is covered by both.
    static constexpr const char* kVariables[] = {"VASK_INSTALL_ROOT", "HOME", "XDG_DATA_HOME"};

    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // An unset variable is saved as nullopt, so TearDown unsets it again instead of
            // setting it to an empty string, which the locations read as a root of its own.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        // mkdtemp rewrites the trailing X characters of the buffer in place, so the template must
        // live in a mutable string; on success that string holds the new folder's path.
        std::string pattern = (fs::temp_directory_path() / "game-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
        // The error_code overload of remove_all keeps a failed cleanup from throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    static void set_root(const std::string& root) {
        ::setenv("VASK_INSTALL_ROOT", root.c_str(), 1);
    }

    static void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        // Parent folders are created first because each candidate sits several levels below the
        // root; the small body makes the file non-empty.
        std::ofstream(path) << "#!/bin/sh\n";
    }

    fs::path dir_;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(GameLocations, LocationsDeriveFromTheInstallRootVariable) {
    set_root("/tmp/z");
    EXPECT_EQ(game::install_root().value(), fs::path("/tmp/z"));
    EXPECT_EQ(game::game_root().value(), fs::path("/tmp/z/game"));
    EXPECT_EQ(game::game_exe_candidates().value(),
              (std::vector<fs::path>{"/tmp/z/game/Zorvane.app/Contents/MacOS/Zorvane",
                                     "/tmp/z/content/Zorvane.app/Contents/MacOS/Zorvane"}));
}

TEST_F(GameLocations, InstallRootIsTakenExactlyAsSet) {
    // Each value comes back byte for byte: spaces are not trimmed, a trailing slash is kept and a
    // relative path stays relative.
    for (const std::string root : {"", " spaced ", "relative/dir", "/tmp/z/"}) {
        set_root(root);
        EXPECT_EQ(game::install_root().value().native(), root);
    }
}

TEST_F(GameLocations, EmptyInstallRootResolvesAgainstTheWorkingDirectory) {
    set_root("");
    // Appending to an empty root yields relative paths, so they resolve against the process's
    // working directory.
    EXPECT_EQ(game::game_root().value(), fs::path("game"));
    EXPECT_EQ(game::game_exe_candidates().value(),
              (std::vector<fs::path>{"game/Zorvane.app/Contents/MacOS/Zorvane",
                                     "content/Zorvane.app/Contents/MacOS/Zorvane"}));
}

TEST_F(GameLocations, UnsetInstallRootIsThePerUserDataFolder) {
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    // The per-user root is the data folder with the product name appended as a subfolder.
    EXPECT_EQ(game::install_root().value(), dir_ / "data" / "Zorvane");
    EXPECT_EQ(game::game_root().value(), dir_ / "data" / "Zorvane" / "game");
}

TEST_F(GameLocations, ResolvePicksTheFirstCandidateThatExists) {
    set_root(dir_.string());
    const fs::path under_game = dir_ / "game/Zorvane.app/Contents/MacOS/Zorvane";
    const fs::path under_content = dir_ / "content/Zorvane.app/Contents/MacOS/Zorvane";

    // Only the second candidate exists, so resolution falls through the first one.
    touch(under_content);
    EXPECT_EQ(game::resolve_game_exe().value(), under_content);

    // A broken link is not there; a folder counts like a file.
    fs::create_directories(under_game.parent_path());
    // A dangling link at the first candidate fails the existence check, because the check follows
    // the link.
    fs::create_symlink(dir_ / "nowhere", under_game);
    EXPECT_EQ(game::resolve_game_exe().value(), under_content);
    fs::remove(under_game);
    // Once the link is replaced by a folder, the first candidate wins: the check is for existence,
    // not for a regular file.
    fs::create_directory(under_game);
    EXPECT_EQ(game::resolve_game_exe().value(), under_game);
}

TEST_F(GameLocations, MissingExecutableNamesBothCandidates) {
    set_root("/tmp/z");
    // The message lists the candidates in the order they are tried.
    EXPECT_EQ(game::resolve_game_exe().error(),
              "game executable not found. Looked in "
              "/tmp/z/game/Zorvane.app/Contents/MacOS/Zorvane and "
              "/tmp/z/content/Zorvane.app/Contents/MacOS/Zorvane");
}

TEST_F(GameLocations, MissingExecutableMessageReplacesBytesThatAreNotText) {
    // The root ends in a byte that is not valid UTF-8. The message must carry U+FFFD in its place,
    // so the error text stays valid text.
    set_root((dir_ / "caf\xe9").string());
    const std::string root_text = dir_.string() + "/caf\uFFFD";
    EXPECT_EQ(game::resolve_game_exe().error(),
              "game executable not found. Looked in " + root_text +
                  "/game/Zorvane.app/Contents/MacOS/Zorvane and " + root_text +
                  "/content/Zorvane.app/Contents/MacOS/Zorvane");
}

TEST_F(GameLocations, PlayerLogDirKeepsTheEnginePathUnderHome) {
    ::setenv("HOME", "/home/player", 1);
    // Only HOME feeds this path. The product name appears twice in it, matching the folder layout
    // the engine uses.
    EXPECT_EQ(game::player_log_dir(), fs::path("/home/player/Library/Logs/Zorvane/Zorvane"));
}

}  // namespace
