#!/usr/bin/env python3
"""Packs PNG pictures of one icon at several sizes into a Windows .ico file.

usage: make-ico.py OUT.ico PICTURE.png...

Each PNG goes in as it is (Windows Vista and later read PNG entries at every size); its size is
read from its header. The icon's directory lists the entries from the smallest to the largest.
"""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG picture")
    return struct.unpack(">II", data[16:24])


def main(out, pictures):
    entries = []
    for path in pictures:
        with open(path, "rb") as f:
            data = f.read()
        w, h = png_size(data)
        if w > 256 or h > 256:
            raise ValueError(f"{path}: an icon entry is at most 256 pixels wide")
        entries.append((w, h, data))
    entries.sort(key=lambda e: e[0])
    head = struct.pack("<HHH", 0, 1, len(entries))
    offset = len(head) + 16 * len(entries)
    directory = b""
    for w, h, data in entries:
        # 256 is written as 0; planes 1, 32 bits per pixel.
        directory += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(head + directory + b"".join(e[2] for e in entries))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2:])
