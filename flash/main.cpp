// orvik-flash: the updater without a window.

#include <unistd.h>

#include <iostream>

#include "flash/FlashApp.h"

int main(int argc, char** argv) {
    Console console{std::cout, std::cerr, isatty(STDERR_FILENO) == 1};
    return runFlash(argc, argv, console);
}
