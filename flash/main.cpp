// orvik-flash: the updater without a window.

#include <unistd.h>

#include <csignal>
#include <iostream>

#include "flash/FlashApp.h"

int main(int argc, char** argv) {
    // A reader of the progress that goes away must not end a transfer
    // half-way: the writes fail instead, and the ports go on.
    std::signal(SIGPIPE, SIG_IGN);
    Console console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
    return runFlash(argc, argv, console);
}
