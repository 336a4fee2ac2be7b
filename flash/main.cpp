// orvik-flash: the updater without a window.

#include <iostream>
#include <string>
#include <vector>

#include "flash/FlashApp.h"
#include "flash/FlashPlatform.h"
#include "flash/OutputStream.h"

int main(int argc, char** argv) {
    // A reader of the progress that goes away must not end a transfer
    // half-way: the writes fail instead, and the ports go on.
    prepareProcess();
    // Each stream is written on its own during a send: a write to standard
    // error must not first flush standard output, which may have no reader
    // reading. Every writer flushes its own lines.
    std::cerr.tie(nullptr);
    // Results go to the descriptor straight, so that a failed write is
    // known with its reason.
    DescriptorBuffer outBuffer(1);
    std::ostream out(&outBuffer);
    Console console{out, std::cerr, standardErrorIsTerminal()};
    std::vector<std::string> arguments = programArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    const int status = runFlash(static_cast<int>(arguments.size()), pointers.data(), console);
    // Stopped by a signal: ended by it too, once the report is out, so that
    // a shell loop around the program stops with it.
    if (stopStatus(status)) {
        std::cout.flush();
        std::cerr.flush();
        leaveNow(status);
    }
    return status;
}
