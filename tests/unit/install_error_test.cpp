// The install engine's error cases: each one's name and the message it renders.

#include "src/install/error.hpp"

#include <gtest/gtest.h>

namespace {

TEST(InstallErrorText, EachCaseHasItsNameAndRendersItsTemplate) {
    using install::InstallError;
    using Kind = InstallError::Kind;
    // Each row pairs an error built by its factory with the kind it must carry, that kind's
    // printed name and the full message text; no_space prints both figures as given, each followed
    // by MB.
    const struct {
        InstallError error;
        Kind kind;
        const char* name;
        const char* message;
    } cases[] = {
        {InstallError::io("Permission denied (os error 13)"), Kind::Io, "Io",
         "io: Permission denied (os error 13)"},
        {InstallError::download("https://x/b", "timed out"), Kind::Download, "Download",
         "download failed for https://x/b: timed out"},
        {InstallError::hash_mismatch("a.pak", "00", "missing"), Kind::HashMismatch, "HashMismatch",
         "hash mismatch for a.pak: manifest says 00, downloaded bytes are missing"},
        {InstallError::no_space(1536, 100), Kind::NoSpace, "NoSpace",
         "not enough disk space: 1536 MB required, 100 MB free"},
        {InstallError::cancelled(), Kind::Cancelled, "Cancelled", "cancelled"},
    };
    // Checking kind, name and message on every row means a factory that sets the wrong kind fails
    // even when its text is right.
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind) << c.name;
        EXPECT_EQ(install::to_string(c.kind), c.name);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

}  // namespace
