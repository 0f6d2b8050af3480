#!/usr/bin/env python3
"""Draws the transfer animations of the status dialog: a PC on the left, the
handheld on the right and a packet that travels between them. Written as
animated GIF files under the names the dialog asks for (the dialog plays
GIF content whatever the name):

    PC2VorlenTransfer.avi   PC to handheld (left to right)
    Vorlen2PCTransfer.avi   handheld to PC (right to left)

Run it from any folder; it writes beside itself.
"""
import os
import struct

WIDTH, HEIGHT, FRAMES = 300, 40, 12
PALETTE = [(0xD4, 0xD0, 0xC8), (0x40, 0x40, 0x40), (0x00, 0x50, 0xA0), (0xFF, 0xFF, 0xFF)]
BACK, DARK, BLUE, WHITE = range(4)


def rect(pixels, x0, y0, x1, y1, colour):
    for y in range(max(y0, 0), min(y1, HEIGHT)):
        for x in range(max(x0, 0), min(x1, WIDTH)):
            pixels[y * WIDTH + x] = colour


def frame(step, left_to_right):
    pixels = [BACK] * (WIDTH * HEIGHT)
    # The PC: a screen on a foot.
    rect(pixels, 8, 4, 52, 30, DARK)
    rect(pixels, 11, 7, 49, 27, BLUE)
    rect(pixels, 24, 30, 36, 34, DARK)
    rect(pixels, 16, 34, 44, 37, DARK)
    # The handheld: a body, a screen and two keys.
    rect(pixels, 262, 3, 290, 37, DARK)
    rect(pixels, 265, 6, 287, 24, WHITE)
    rect(pixels, 267, 28, 273, 33, BLUE)
    rect(pixels, 279, 28, 285, 33, BLUE)
    # The line between them, dotted.
    for x in range(60, 255, 6):
        rect(pixels, x, 19, x + 3, 21, DARK)
    # The packet.
    travel = 60 + (255 - 60 - 14) * step // (FRAMES - 1)
    x = travel if left_to_right else 60 + 255 - 14 - travel
    rect(pixels, x, 14, x + 14, 26, BLUE)
    rect(pixels, x + 2, 16, x + 12, 24, WHITE)
    return pixels


def lzw(pixels, min_code_size):
    """GIF's variable-length LZW, as the format's reference encoder writes it."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out = bytearray()
    acc = nbits = 0
    bits = min_code_size + 1
    table = {}
    next_code = end + 1

    def emit(code):
        nonlocal acc, nbits, bits
        acc |= code << nbits
        nbits += bits
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
        if next_code >= (1 << bits) and bits < 12:
            bits += 1

    def reset():
        nonlocal table, next_code, bits
        table = {(i,): i for i in range(clear)}
        next_code = end + 1
        bits = min_code_size + 1

    reset()
    emit(clear)
    word = (pixels[0],)
    for p in pixels[1:]:
        longer = word + (p,)
        if longer in table:
            word = longer
            continue
        emit(table[word])
        if next_code >= 4095:
            emit(clear)
            reset()
        else:
            table[longer] = next_code
            next_code += 1
        word = (p,)
    emit(table[word])
    emit(end)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def unlzw(data, min_code_size, count):
    """The decoder, to check the encoder."""
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    pos = acc = nbits = 0
    bits = min_code_size + 1
    table = [(i,) for i in range(clear)] + [(), ()]
    out, prev = [], None
    while True:
        while nbits < bits:
            acc |= data[pos] << nbits
            pos += 1
            nbits += 8
        code = acc & ((1 << bits) - 1)
        acc >>= bits
        nbits -= bits
        if code == clear:
            table = table[:end + 1]
            bits, prev = min_code_size + 1, None
            continue
        if code == end:
            break
        entry = table[code] if code < len(table) else prev + (prev[0],)
        if prev is not None:
            table.append(prev + (entry[0],))
            if len(table) == (1 << bits) and bits < 12:
                bits += 1
        out.extend(entry)
        prev = entry
    assert len(out) == count
    return out


def gif(frames):
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", WIDTH, HEIGHT, 0xF1, 0, 0)  # global palette of 4
    for colour in PALETTE:
        data += bytes(colour)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # repeat for ever
    for pixels in frames:
        data += b"\x21\xF9\x04\x00" + struct.pack("<H", 8) + b"\x00\x00"  # 80 ms
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, WIDTH, HEIGHT, 0)
        packed = lzw(pixels, 2)
        assert unlzw(packed, 2, len(pixels)) == pixels
        data += b"\x02"
        for i in range(0, len(packed), 255):
            block = packed[i:i + 255]
            data += bytes([len(block)]) + block
        data += b"\x00"
    data += b"\x3B"
    return bytes(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, left_to_right in (("PC2VorlenTransfer.avi", True), ("Vorlen2PCTransfer.avi", False)):
        with open(os.path.join(here, name), "wb") as f:
            f.write(gif([frame(i, left_to_right) for i in range(FRAMES)]))


if __name__ == "__main__":
    main()
