// orvik-flash: the updater without a window.

#include <iostream>

#include "flash/FlashApp.h"
#include "flash/FlashPlatform.h"

int main(int argc, char** argv) {
    // A reader of the progress that goes away must not end a transfer
    // half-way: the writes fail instead, and the ports go on.
    prepareProcess();
    // Each stream is written on its own during a send: a write to standard
    // error must not first flush standard output, which may have no reader
    // reading. Every writer flushes its own lines.
    std::cerr.tie(nullptr);
    Console console{std::cout, std::cerr, standardErrorIsTerminal()};
    return runFlash(argc, argv, console);
}
