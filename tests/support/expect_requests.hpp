#pragma once

// Assertions on what a ReleaseServer was asked for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/release_server.hpp"

namespace test_support {

// Passes when the server saw exactly these request paths, each as often as listed, in any order.
// The failure message lists what was missing and what nobody expected.
//   EXPECT_TRUE(requested_exactly(server, {"/rel/alpha/macos/manifest.json"}));
::testing::AssertionResult requested_exactly(const ReleaseServer& server,
                                             std::vector<std::string> expected);

}  // namespace test_support
