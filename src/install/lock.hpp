#pragma once

#include <mutex>

namespace install {

// Held for the whole of an install run and by anything else that rewrites the installed game
// (the first-start watch's rollback), so that two of them never interleave.
std::mutex& install_lock();

}  // namespace install
