#!/usr/bin/env python3
"""Checks the Windows resources built into a program: exactly one manifest,
with common controls 6, per-monitor DPI awareness and the UTF-8 code page;
the version information with the given description and version; as the
first icon group, the one Explorer shows, exactly the given PNG images.

Usage: check_resources.py PROGRAM.exe DESCRIPTION VERSION ICON.png...
Prints what it found; exits 1 naming the first check that fails.
"""

import struct
import sys

# ---------------------------------------------------------------------------
# The parts of the PE format read here

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
RESOURCE_TABLE_INDEX = 2          # the data directory's entry for resources
SUBDIRECTORY_FLAG = 0x80000000
NAME_FLAG = 0x80000000
PE32_PLUS = 0x20B

MANIFEST_NEEDS = (
    'name="Microsoft.Windows.Common-Controls"',
    'version="6.0.0.0"',
    "<dpiAware",
    ">true/pm<",
    ">PerMonitorV2, PerMonitor<",
    ">UTF-8</activeCodePage>",
    "<supportedOS Id=",
)


def fail(message):
    sys.exit(f"check_resources.py: FAIL: {message}")


def resources(image):
    """Returns {type: {name: data}} of the program's resources (first language of each); fails on a malformed file."""
    if image[:2] != b"MZ":
        fail("not a Windows program")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail("no PE header")
    sections, optional_size = struct.unpack_from("<2xH12xH", image, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == PE32_PLUS else 96)
    rva, _ = struct.unpack_from("<II", image, directories + 8 * RESOURCE_TABLE_INDEX)
    if rva == 0:
        fail("no resources at all")

    table = optional + optional_size
    for index in range(sections):
        _, virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
            "<8sIIII", image, table + 40 * index)
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            base = raw_offset + (rva - virtual_address)
            delta = raw_offset - virtual_address
            break
    else:
        fail("the resource table lies in no section")

    def entries(offset):
        named, numbered = struct.unpack_from("<12xHH", image, base + offset)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + offset + 16 + 8 * index)
            if name & NAME_FLAG:
                length = struct.unpack_from("<H", image, base + (name & ~NAME_FLAG))[0]
                start = base + (name & ~NAME_FLAG) + 2
                name = image[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    found = {}
    for kind, kind_target in entries(0):
        for name, name_target in entries(kind_target & ~SUBDIRECTORY_FLAG):
            _, leaf = next(entries(name_target & ~SUBDIRECTORY_FLAG))
            data_rva, size = struct.unpack_from("<II", image, base + leaf)
            found.setdefault(kind, {})[name] = image[data_rva + delta:data_rva + delta + size]
    return found


def main(argv):
    if len(argv) < 5:
        sys.exit("usage: check_resources.py PROGRAM.exe DESCRIPTION VERSION ICON.png...")
    program, description, version = argv[1:4]
    pngs = []
    for path in argv[4:]:
        with open(path, "rb") as f:
            pngs.append(f.read())
    with open(program, "rb") as f:
        found = resources(f.read())

    manifests = found.get(RT_MANIFEST, {})
    if len(manifests) != 1:
        fail(f"{len(manifests)} manifests; a program has exactly one")
    manifest = next(iter(manifests.values())).decode("utf-8")
    for needed in MANIFEST_NEEDS:
        if needed not in manifest:
            fail(f"the manifest lacks {needed}")
    print("one manifest: common controls 6, per-monitor DPI (v2), UTF-8 code page, supported systems")

    versions = list(found.get(RT_VERSION, {}).values())
    if len(versions) != 1:
        fail(f"{len(versions)} version resources; expected one")
    for key, value in (("FileDescription", description), ("ProductName", "Orvik Updater"),
                       ("FileVersion", version), ("ProductVersion", version)):
        # A version string is its key, NULs to a 32-bit boundary, then its value, NUL-terminated.
        pair = key.encode("utf-16-le") + b"\0\0"
        at = versions[0].find(pair)
        if at < 0:
            fail(f"the version information has no {key}")
        at += len(pair)
        at += (-at) % 4
        end = versions[0].find(b"\0\0", at)
        while end >= 0 and (end - at) % 2:
            end = versions[0].find(b"\0\0", end + 1)
        text = versions[0][at:end].decode("utf-16-le")
        if text != value:
            fail(f"{key} is \"{text}\", not \"{value}\"")
    if b"L\0e\0g\0a\0l\0C\0o\0p\0y\0r\0i\0g\0h\0t\0" not in versions[0]:
        fail("the version information has no LegalCopyright")
    print(f"version information: \"{description}\", Orvik Updater {version}, copyright")

    groups = found.get(RT_GROUP_ICON, {})
    if not groups:
        fail("no icon")
    # Explorer shows the first group: named ones sort before numbered ones.
    first = sorted(groups, key=lambda name: (isinstance(name, int), name))[0]
    group = groups[first]
    count = struct.unpack_from("<4xH", group)[0]
    icons = found.get(RT_ICON, {})
    images = []
    for index in range(count):
        icon_id = struct.unpack_from("<12xH", group, 6 + 14 * index)[0]
        if icon_id not in icons:
            fail(f"the icon group {first} names image {icon_id}, which is missing")
        images.append(icons[icon_id])
    if sorted(images) != sorted(pngs):
        fail(f"the first icon group, {first}, is not the program's icon: {count} images, "
             f"of which {sum(image in pngs for image in images)} of the {len(pngs)} PNGs")
    print(f"icon {first}, shown by Explorer: the {count} PNG images")


if __name__ == "__main__":
    main(sys.argv)
