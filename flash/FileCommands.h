#pragma once
// What the commands on files (info, pack, unpack) share: "-" for standard
// input and output, loading either by the one rule, and writing a file whole.

#include <cstddef>
#include <initializer_list>
#include <string>

#include "firmware/core/FirmwareLoad.h"
#include "flash/AtomicWrite.h"

struct Console;

// True for "-", the name that stands for standard input or output. Cannot fail.
bool isStdio(const std::string& path);

// The name as people are told it: "standard input" for "-", else the path
// shown safely. Cannot fail.
std::string shownName(const std::string& path);

// The file at `path`, or standard input for "-", loaded by the one rule
// with no MIDI service's limit: deciphered with `decipher`, checked and
// planned, the messages longer than `listOver` bytes listed. Standard input
// is a container unless `guess`, which takes a stream that starts as a dump
// does (0xF0) for one. Returns loadFirmware's results.
LoadResult loadInput(const std::string& path, const Decipher& decipher, bool guess,
                     LoadedFirmware& firmware, std::size_t listOver = kListNone);

// Why the file at `path` cannot be opened, for OpenFailed on a file; ""
// for any other result and for standard input. Cannot fail.
std::string openReason(LoadResult result, const std::string& path);

// Writes the bytes of `pieces`, one after the other, to the file at `path`
// (replacing one only when `force`, and never what is not a regular file),
// or to standard output for "-". False after saying why; a failed standard
// output is told as the run ends.
bool writeOutput(const std::string& path, std::initializer_list<WritePiece> pieces, bool force,
                 Console& console);

// Refuses early what writeOutput would refuse after the work: a folder, a
// node that is not a regular file, an existing file unless `force`. False
// after saying why.
bool outputFree(const std::string& path, bool force, Console& console);

// Tests only: the most bytes `-` may read from standard input before it is
// refused as too large (a container's header and the longest payload unless
// set). Returns the limit before.
std::size_t setStandardInputLimit(std::size_t bytes);
