#include "src/lib/run.hpp"

int main(int argc, char** argv) {
    if (lib::is_version_query(argc, argv)) lib::print_version();
    lib::run();
}
