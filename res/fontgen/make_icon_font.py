#!/usr/bin/python3
"""Makes the program's icon font from its table (res/iconfont.txt) with FontForge.

Usage: make_icon_font.py TABLE OUTPUT.ttf

Every glyph is drawn here from the table: rings of round dots, one frame of a loading
animation per code point. Nothing is read from any other font.
"""
import math
import os
import sys


def import_fontforge():
    """FontForge's library prints "Program root: /usr" on the error output as it loads, in the
    middle of the build's output; that line is held back. A failed import says why as usual."""
    saved = os.dup(2)
    quiet = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(quiet, 2)
        import fontforge as module
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(quiet)
    return module


fontforge = import_fontforge()

FAMILY = "SandpiperIcons"
EM = 1000
ASCENT = 800
DESCENT = 200
CIRCLE_STEPS = 24


def read_table(path):
    ranges = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 6:
                sys.exit(f"{path}:{number}: six fields expected")
            first, last = int(fields[0], 0), int(fields[1], 0)
            dots, ring, big, small = (int(f) for f in fields[2:])
            if first > last or dots < 1 or small > big:
                sys.exit(f"{path}:{number}: bad range or sizes")
            ranges.append((first, last, dots, ring, big, small))
    return ranges


def circle(pen, cx, cy, radius):
    # Outer contours run clockwise in TrueType.
    for k in range(CIRCLE_STEPS):
        angle = -2 * math.pi * k / CIRCLE_STEPS
        point = (round(cx + radius * math.cos(angle)), round(cy + radius * math.sin(angle)))
        if k == 0:
            pen.moveTo(point)
        else:
            pen.lineTo(point)
    pen.closePath()


def draw_frame(glyph, frame, frames, dots, ring, big, small):
    pen = glyph.glyphPen()
    cx, cy = EM // 2, (ASCENT - DESCENT) // 2
    lead = frame / frames * dots  # where the biggest dot is, in dot steps
    for d in range(dots):
        behind = (lead - d) % dots  # 0 for the leading dot, growing behind it
        radius = big - (big - small) * behind / dots
        angle = math.pi / 2 - 2 * math.pi * d / dots
        circle(pen, cx + ring * math.cos(angle), cy + ring * math.sin(angle), radius / 2)
    pen = None
    glyph.width = EM


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ranges = read_table(sys.argv[1])
    font = fontforge.font()
    font.encoding = "UnicodeFull"
    font.familyname = FAMILY
    font.fontname = FAMILY
    font.fullname = FAMILY
    font.em = EM
    font.ascent = ASCENT
    font.descent = DESCENT
    font.copyright = "Made for this program from res/iconfont.txt"
    space = font.createChar(0x20, "space")
    space.width = EM // 2
    for first, last, dots, ring, big, small in ranges:
        frames = last - first + 1
        for i, code in enumerate(range(first, last + 1)):
            glyph = font.createChar(code, f"uni{code:04X}")
            draw_frame(glyph, i, frames, dots, ring, big, small)
    font.selection.all()
    font.removeOverlap()
    font.correctDirection()
    font.generate(sys.argv[2])


if __name__ == "__main__":
    main()
