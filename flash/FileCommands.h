#pragma once
// The commands that work on files only: info, pack and unpack.

#include <string>
#include <vector>

struct Console;

// `info`: what each file holds. Exit 1 when any file cannot be read or holds
// no well-formed stream.
int runInfo(const std::vector<std::string>& files, const std::string& keyFile, bool json,
            Console& console);

// `pack`: the stream in `in` as a container at `out` with `header`. Exit 1,
// writing nothing, for a stream that is not well formed, a header that does
// not fit, an output that exists (unless `force`) or cannot be written.
int runPack(const std::string& in, const std::string& header, const std::string& out, bool force,
            const std::string& keyFile, Console& console);

// `unpack`: the plain stream of the container `in` at `out`. Exit 1, writing
// nothing, when it does not decipher to a well-formed stream, or the output
// exists (unless `force`) or cannot be written.
int runUnpack(const std::string& in, const std::string& out, bool force, const std::string& keyFile,
              Console& console);
