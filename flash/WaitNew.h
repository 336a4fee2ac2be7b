#pragma once
// `send --wait-new`: waiting for the next instrument on each named port, so
// that a loop on a repair bench flashes each instrument once.

#include <chrono>
#include <string>
#include <vector>

class SignalWatch;
struct Console;

// Waits up to `wait` until every port `words` names (as --port takes them)
// is there anew and takes a connection. A port there when the wait starts
// counts only once it has gone and come back: seen missing at a look (four
// a second), listed under another name, or, on JACK, registered again
// between two looks (its identity the server tells). A stop request ends
// the wait. Returns -1 once every port is there anew; else, after saying
// why, 2 when the time is up, 128 + the signal's number after a stop.
// Cannot throw.
int waitForNewPorts(const std::vector<std::string>& words, std::chrono::seconds wait, bool json,
                    Console& console, SignalWatch& signals);
