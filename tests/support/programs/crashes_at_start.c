/* A new launcher that answers "--version" as the version it was built for and crashes at any
   other start, before anything of a launcher runs. */
#include <signal.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts(ANSWERED_VERSION);
        return 0;
    }
    raise(SIGSEGV);
    return 1;
}
