#pragma once
// The commands that work on files only: info, pack and unpack.

#include <cstddef>
#include <string>
#include <vector>

struct Console;

// `info`: what each file holds ("-": standard input), and whether the MIDI
// service in use can carry it; with `all`, every message too long for a
// cable's pace, else a summary of many. Exit 1 when any file cannot be read,
// holds no well-formed stream or cannot be sent.
int runInfo(const std::vector<std::string>& files, const std::string& keyFile, bool json, bool all,
            Console& console);

// `pack`: the stream in `in` as a container at `out` ("-": standard output)
// with `header`. Exit 1, writing nothing, for a stream that is not well
// formed or holds a message longer than JACK carries, a header that does not
// fit, an output that is a folder, exists (unless `force`) or cannot be
// written. A file replaced keeps its permissions.
int runPack(const std::string& in, const std::string& header, const std::string& out, bool force,
            const std::string& keyFile, Console& console);

// `unpack`: the plain stream of the container `in` ("-": standard input) at
// `out` ("-": standard output). Exit 1, writing nothing, when it does not
// decipher to a well-formed stream, or the output is a folder, exists
// (unless `force`) or cannot be written.
int runUnpack(const std::string& in, const std::string& out, bool force, const std::string& keyFile,
              Console& console);

// Tests only: the most bytes `-` may read from standard input before it is
// refused as too large (a container's header and the longest payload unless
// set). Returns the limit before.
std::size_t setStandardInputLimit(std::size_t bytes);
