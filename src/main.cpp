/*
 * Early argument forms first, then the pending trial, then the launcher itself.
 */
#include "src/lib/run.hpp"

int main(int argc, char** argv) {
    if (lib::is_version_query(argc, argv)) lib::print_version();
    if (lib::is_trial_watch(argc, argv)) lib::watch_trial(argv[2]);
    lib::settle_launcher_trial();
    lib::run();
}
