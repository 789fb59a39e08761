#include "lib/run.hpp"

int main() {
    lib::run();
}
