#!/usr/bin/python3
"""Makes the program's own font "Setup" from the pinned CJK font.

The glyphs, metrics and hinting are the first font of the collection unchanged; only its names
say "Setup" (family, full name, PostScript name, typographic family, unique id), so the layouts'
face "Setup" finds it by its own name. Uses Debian's fontTools (python3-fonttools).

usage: make_setup_font.py <collection or font> <output.ttf>
"""
import sys

from fontTools.ttLib import TTCollection, TTFont

FAMILY = "Setup"
# name ids: 1 family, 3 unique id, 4 full name, 6 PostScript name, 16 typographic family,
# 18 compatible full name (Macintosh), 21 WWS family.
RENAMED = {1: FAMILY, 3: FAMILY + " Regular", 4: FAMILY, 6: FAMILY, 16: FAMILY, 18: FAMILY, 21: FAMILY}


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    source, target = argv[1], argv[2]
    with open(source, "rb") as f:
        is_collection = f.read(4) == b"ttcf"
    font = TTCollection(source).fonts[0] if is_collection else TTFont(source)
    table = font["name"]
    for record in table.names:
        if record.nameID in RENAMED:
            record.string = RENAMED[record.nameID]
    if not any(r.nameID == 1 for r in table.names):
        table.setName(FAMILY, 1, 3, 1, 0x409)
    font.save(target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
