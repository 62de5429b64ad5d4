"""Turns a 24-bit BMP into a PNG with the standard library only.

Usage: bmp2png.py IN.bmp OUT.png
"""
import struct
import sys
import zlib


def chunk(kind, body):
    return (struct.pack('>I', len(body)) + kind + body +
            struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff))


def main(source, target):
    data = open(source, 'rb').read()
    offset, = struct.unpack_from('<I', data, 10)
    width, height, _planes, bits = struct.unpack_from('<iiHH', data, 18)
    if bits != 24:
        sys.exit(f'{source}: {bits} bits per pixel, expected 24')
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        # A positive height means the rows are stored bottom-up.
        src = abs(height) - 1 - y if height > 0 else y
        bgr = data[offset + src * stride:offset + src * stride + width * 3]
        rgb = bytearray(bgr)
        rgb[0::3], rgb[2::3] = bgr[2::3], bgr[0::3]
        rows.append(b'\0' + bytes(rgb))
    header = struct.pack('>IIBBBBB', width, abs(height), 8, 2, 0, 0, 0)
    png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
           chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))
    open(target, 'wb').write(png)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
