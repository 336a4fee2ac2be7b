"""Firmware files for the desktop tests, made with this module's own RC4 and
message cutter rather than with anything of the program under test.
"""

import os

HEADER_TEXT = "Orvik test firmware 1.0"
HEADER_SIZE = 64
# The text a plain dump shows in place of a container's header.
DUMP_HEADER_TEXT = "OK"


def rc4(key, data):
    """Plain RC4, no bytes dropped: what enciphers the firmware containers."""
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray(len(data))
    i = j = 0
    for n, byte in enumerate(data):
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out[n] = byte ^ s[(s[i] + s[j]) & 0xFF]
    return bytes(out)


# A wrong cipher here would make the container test prove nothing.
assert rc4(b"Key", b"Plaintext").hex() == "bbf316e8d940af0ad3"


def sysex(kind, body_len, seed):
    """One SysEx message of the non-commercial id 7D with 7-bit data."""
    body = bytes((seed + n * 7 + n // 13) & 0x7F for n in range(body_len))
    return bytes([0xF0, 0x7D, kind]) + body + bytes([0xF7])


def split_messages(stream):
    """The stream cut after each F7, as the program sends it."""
    out, start = [], 0
    for n, byte in enumerate(stream):
        if byte == 0xF7:
            out.append(stream[start : n + 1])
            start = n + 1
    if start < len(stream):
        out.append(stream[start:])
    return out


def make_files(work, key):
    """Writes firmware.ofw and dump.syx; returns [(path, header text, plain stream)]."""
    ofw_plain = b"".join(
        [sysex(0x01, 12, 3), sysex(0x02, 420, 11), sysex(0x03, 1000, 29),
         sysex(0x04, 1, 0x7F), sysex(0x05, 250, 64)]
    )
    header = HEADER_TEXT.encode("ascii").ljust(HEADER_SIZE, b"\0")
    ofw = os.path.join(work, "firmware.ofw")
    with open(ofw, "wb") as f:
        f.write(header + rc4(key, ofw_plain))

    syx_plain = b"".join([sysex(0x11, 5, 1), sysex(0x12, 300, 40), sysex(0x13, 640, 90)])
    syx = os.path.join(work, "dump.syx")
    with open(syx, "wb") as f:
        f.write(syx_plain)
    return [(ofw, HEADER_TEXT, ofw_plain), (syx, DUMP_HEADER_TEXT, syx_plain)]
