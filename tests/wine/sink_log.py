#!/usr/bin/env python3
"""The end-to-end checks' file and their judge of the stand-in sequencer's log.

  sink_log.py make SYX        writes the test file: three SysEx messages of
                              different sizes whose data hold CR, LF and
                              Ctrl-Z, which a reader in text mode would change
  sink_log.py check SYX LOG   judges LOG (SeqStandin.cpp's lines,
                              "<t_ns> <n> <hex>") against SYX: the same
                              messages byte for byte, in order, each gap at
                              least the pace less the allowed lateness

check prints the bytes and the gaps it found and exits 1 with each fault said.
"""

import sys

PACE_MS = 800
ALLOWED_EARLY_MS = 20


def message(seed, size):
    """One SysEx message of `size` bytes in all, its data made from `seed`."""
    data = [0x0D, 0x0A, 0x1A] + [(seed + 7 * i) & 0x7F for i in range(size - 5)]
    return bytes([0xF0] + data + [0xF7])


def make(path):
    with open(path, "wb") as f:
        f.write(message(1, 12) + message(2, 300) + message(3, 64))


def messages_of(data):
    """The file cut after each 0xF7: the messages a sender sends one by one."""
    out, start = [], 0
    for i, b in enumerate(data):
        if b == 0xF7:
            out.append(data[start:i + 1])
            start = i + 1
    return out


def check(syx, log):
    data = open(syx, "rb").read()
    expected = messages_of(data)
    ok = True
    received = []
    try:
        lines = open(log).read().splitlines()
    except OSError:
        lines = []
    for line in lines:
        fields = line.split()
        if len(fields) != 3 or not fields[1].isdigit() or len(fields[2]) != 2 * int(fields[1]):
            print("unexpected line in the stand-in's log:", line)
            ok = False
            continue
        received.append((int(fields[0]), bytes.fromhex(fields[2])))
    got = [m for _, m in received]
    if got != expected:
        print("messages received: %d (%d bytes), in the file: %d (%d bytes)"
              % (len(got), sum(map(len, got)), len(expected), len(data)))
        for i, (g, e) in enumerate(zip(got, expected)):
            if g != e:
                at = next((k for k in range(min(len(g), len(e))) if g[k] != e[k]),
                          min(len(g), len(e)))
                print("message %d differs from byte %d: %d bytes received, %d sent"
                      % (i + 1, at, len(g), len(e)))
                break
        ok = False
    gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(received, received[1:])]
    print("bytes received: %d of %d; gaps (ms): %s"
          % (sum(map(len, got)), len(data), " ".join("%.1f" % g for g in gaps)))
    for i, g in enumerate(gaps):
        if g < PACE_MS - ALLOWED_EARLY_MS:
            print("gap %d is %.1f ms, less than %d ms" % (i + 1, g, PACE_MS - ALLOWED_EARLY_MS))
            ok = False
    return ok


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(0 if check(sys.argv[2], sys.argv[3]) else 1)
    else:
        sys.exit(__doc__)
