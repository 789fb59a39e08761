#pragma once

// Placing the fake game (tests/support/fake_game) where a test runs it. Integration tests only:
// their targets define ZORVANE_FAKE_GAME, the path of the built program.

#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// Copies the fake game to `path` (its folder created) with the given configuration.
inline void place_fake_game(const std::filesystem::path& path,
                            const std::string& cfg = "lifetime_ms=60000\n") {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(ZORVANE_FAKE_GAME, path,
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(path.parent_path() / "fake-game.cfg") << cfg;
}

}  // namespace test_support
