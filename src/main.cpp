#include "src/lib/run.hpp"

int main() {
    lib::run();
}
