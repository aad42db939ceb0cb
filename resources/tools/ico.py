#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Makes resources/glowtick.ico, the program file's icon on Windows, from resources/glowtick32.png
# (32 x 32, 16 colours): one 4-bit image with its palette and a transparency mask from the
# palette's transparent entries, as Windows keeps a 16-colour icon. Standard library only.
#   resources/tools/ico.py [PNG] [ICO]
import struct
import sys
import zlib


def read_png(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    pos, chunks = 8, {}
    idat = b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IDAT':
            idat += body
        else:
            chunks[kind] = body
    width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunks[b'IHDR'])
    assert colour == 3 and depth == 4 and interlace == 0, 'needs a 4-bit palette PNG'
    palette = [tuple(chunks[b'PLTE'][i:i + 3]) for i in range(0, len(chunks[b'PLTE']), 3)]
    alpha = list(chunks.get(b'tRNS', b'')) + [255] * (16 - len(chunks.get(b'tRNS', b'')))
    raw = zlib.decompress(idat)
    stride = (width * depth + 7) // 8
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 1] if i >= 1 else 0
            up = previous[i]
            corner = previous[i - 1] if i >= 1 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 255
        rows.append([(line[x // 2] >> (4 if x % 2 == 0 else 0)) & 15 for x in range(width)])
        previous = line
    return width, height, palette, alpha, rows


def write_ico(path, width, height, palette, alpha, rows):
    palette = (palette + [(0, 0, 0)] * 16)[:16]
    xor = b''
    mask = b''
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):  # bottom-up
        xor += bytes((row[x] << 4) | row[x + 1] for x in range(0, width, 2))
        bits = bytearray(mask_stride)
        for x, index in enumerate(row):
            if alpha[index] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    header = struct.pack('<IiiHHIIiiII', 40, width, height * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    colours = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    image = header + colours + xor + mask
    directory = struct.pack('<HHH', 0, 1, 1) + struct.pack(
        '<BBBBHHII', width, height, 16, 0, 1, 4, len(image), 6 + 16)
    open(path, 'wb').write(directory + image)


if __name__ == '__main__':
    source = sys.argv[1] if len(sys.argv) > 1 else 'resources/glowtick32.png'
    target = sys.argv[2] if len(sys.argv) > 2 else 'resources/glowtick.ico'
    write_ico(target, *read_png(source))
