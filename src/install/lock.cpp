#include "install/lock.hpp"

namespace install {

std::mutex& install_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace install
