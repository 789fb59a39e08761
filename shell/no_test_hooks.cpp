// The product's hooks: none of them changes anything.

#include "shell/test_hooks.hpp"

namespace shell {

TestHooks& test_hooks() {
    static TestHooks none;
    return none;
}

}  // namespace shell
