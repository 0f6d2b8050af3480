#!/usr/bin/env python3
"""Draws the pictures the manager shows from files, beside itself:

    Default.ico                 an application without an icon of its own:
                                a window with a title bar and lines of text
    Sync.avi, Import.avi,       the transfer animations the manager hands the
    Export.avi                  sync server (GIF content under the names the
                                manager asks for; the transfer is drawn by
                                the utility library's animation script)
    icons/<translator>/*.ico    the installed translators' icons and those of
                                their applications (the installation copies
                                them into the server's translator folder)

Each icon holds a 16 and a 32 pixel image, 32 bits with alpha. Run it from
any folder.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "util", "data"))
import make_animations  # noqa: E402  (the utility library's transfer drawing)

CLEAR = (0, 0, 0, 0)
INK = (40, 40, 40, 255)
WHITE = (255, 255, 255, 255)
PAPER = (250, 250, 244, 255)
GREY = (150, 150, 150, 255)
BLUE = (40, 96, 176, 255)
LIGHT_BLUE = (150, 190, 235, 255)
GREEN = (40, 140, 70, 255)
LIGHT_GREEN = (170, 220, 180, 255)
RED = (200, 50, 40, 255)


class Canvas:
    """A 32 x 32 drawing, read out at 32 or 16 pixels."""

    def __init__(self):
        self.px = [[CLEAR] * 32 for _ in range(32)]

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(y0, 0), min(y1, 32)):
            for x in range(max(x0, 0), min(x1, 32)):
                self.px[y][x] = colour

    def frame(self, x0, y0, x1, y1, colour):
        self.rect(x0, y0, x1, y0 + 1, colour)
        self.rect(x0, y1 - 1, x1, y1, colour)
        self.rect(x0, y0, x0 + 1, y1, colour)
        self.rect(x1 - 1, y0, x1, y1, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(32):
            for x in range(32):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.px[y][x] = colour

    def image(self, size):
        """Rows of RGBA, averaged down for 16 pixels."""
        if size == 32:
            return self.px
        out = []
        for y in range(16):
            row = []
            for x in range(16):
                four = [self.px[2 * y + dy][2 * x + dx] for dy in (0, 1) for dx in (0, 1)]
                alpha = sum(p[3] for p in four)
                if alpha == 0:
                    row.append(CLEAR)
                    continue
                row.append(tuple(sum(p[i] * p[3] for p in four) // alpha for i in range(3)) + (alpha // 4,))
            out.append(row)
        return out


def ico(canvas):
    """An icon file of a 16 and a 32 pixel image (BGRA rows bottom up, then
    an all-clear mask, as the format keeps them)."""
    images = []
    for size in (16, 32):
        rows = canvas.image(size)
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
        mask_row = ((size + 31) // 32) * 4
        images.append((size, header + pixels + b"\0" * (mask_row * size)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, body in images:
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(body), offset)
        offset += len(body)
    return data + b"".join(body for _, body in images)


def application_window():
    c = Canvas()
    c.rect(3, 5, 29, 27, PAPER)
    c.frame(3, 5, 29, 27, INK)
    c.rect(4, 6, 28, 11, BLUE)
    c.rect(24, 7, 27, 10, WHITE)
    for y in (14, 18, 22):
        c.rect(7, y, 25, y + 2, GREY)
    return c


def handheld():
    c = Canvas()
    c.rect(8, 2, 24, 30, INK)
    c.rect(10, 4, 22, 20, LIGHT_BLUE)
    for x in (10, 15, 20):
        c.rect(x, 23, x + 3, 27, BLUE)
    return c


def organiser():
    """A PC screen showing a page of the organiser."""
    c = Canvas()
    c.rect(2, 4, 30, 23, INK)
    c.rect(4, 6, 28, 21, LIGHT_GREEN)
    c.rect(7, 8, 25, 19, PAPER)
    c.rect(7, 8, 25, 11, GREEN)
    c.rect(13, 23, 19, 27, INK)
    c.rect(8, 27, 24, 29, INK)
    return c


def contacts(accent):
    """A card with a person on it."""
    c = Canvas()
    c.rect(2, 6, 30, 26, PAPER)
    c.frame(2, 6, 30, 26, INK)
    c.disc(11, 13, 3.5, accent)
    c.rect(6, 18, 17, 24, accent)
    for y in (11, 15, 19):
        c.rect(19, y, 27, y + 2, GREY)
    return c


def calendar(accent):
    """A page of a calendar: its month on top, a grid of days below."""
    c = Canvas()
    c.rect(3, 4, 29, 29, PAPER)
    c.frame(3, 4, 29, 29, INK)
    c.rect(4, 5, 28, 11, accent)
    for y in (14, 19, 24):
        for x in (7, 13, 19, 24):
            c.rect(x, y, x + 3, y + 3, GREY)
    c.rect(13, 19, 16, 22, RED)
    return c


def tasks(accent):
    """A list with ticks."""
    c = Canvas()
    c.rect(4, 3, 28, 30, PAPER)
    c.frame(4, 3, 28, 30, INK)
    for i, y in enumerate((7, 14, 21)):
        c.frame(7, y, 12, y + 5, INK)
        if i < 2:
            for d in range(4):
                c.rect(8 + d, y + 2 + (d if d < 2 else 3 - d), 9 + d, y + 3 + (d if d < 2 else 3 - d), accent)
        c.rect(14, y + 2, 25, y + 4, GREY)
    return c


# The translators the installation installs, and the icons of their
# applications by the applications' keys: blue on the hand-held, green on
# the PC organiser.
ICONS = {
    "TlvDask": {"TlvDask": handheld(), "Contacts": contacts(BLUE), "Schedule": calendar(BLUE), "ToDo": tasks(BLUE)},
    "MSOl": {"MSOl": organiser(), "Contacts": contacts(GREEN), "Calendar": calendar(GREEN), "Tasks": tasks(GREEN)},
}


def main():
    with open(os.path.join(HERE, "Default.ico"), "wb") as f:
        f.write(ico(application_window()))
    for translator, icons in ICONS.items():
        folder = os.path.join(HERE, "icons", translator)
        os.makedirs(folder, exist_ok=True)
        for name, canvas in icons.items():
            with open(os.path.join(folder, name + ".ico"), "wb") as f:
                f.write(ico(canvas))
    steps = range(make_animations.FRAMES)
    there = [make_animations.frame(i, True) for i in steps]
    back = [make_animations.frame(i, False) for i in steps]
    for name, frames in (("Sync.avi", there + back), ("Export.avi", there), ("Import.avi", back)):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(make_animations.gif(frames))


if __name__ == "__main__":
    main()
