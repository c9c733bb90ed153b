#!/usr/bin/python3
"""Makes assets/fonts/NotoSansSC-subset.ttf, the CJK font embedded in PDFs.

Run by hand, not at build time: the result is committed. It needs Debian's
fonts-wqy-microhei and python3-fonttools. The source is WenQuanYi Micro Hei
(Apache-2.0); the subset keeps the GB2312 hanzi and symbols, every CJK
unified ideograph the font has (traditional forms and the rarer characters
of names), Latin, general and CJK punctuation and the full-width forms. Its glyphs map back to exactly one character each, so text
copied from a PDF comes out as written (fonts that share one glyph between
an ideograph and its Kangxi radical extract the radical).
"""
import sys
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

SOURCE = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
TARGET = Path(__file__).resolve().parent.parent / "assets/fonts/NotoSansSC-subset.ttf"
# A family name of its own, so the subset is never mistaken for (or
# replaced by) an installed copy of the full font.
FAMILY = "WenQuanYi Micro Hei Q7"
POSTSCRIPT = "WenQuanYiMicroHeiQ7"


def gb2312_characters():
    chars = set()
    # Rows 0xA1-0xA9 hold symbols, 0xB0-0xF7 the two levels of hanzi.
    for row in list(range(0xA1, 0xAA)) + list(range(0xB0, 0xF8)):
        for cell in range(0xA1, 0xFF):
            try:
                chars.add(ord(bytes([row, cell]).decode("gb2312")))
            except UnicodeDecodeError:
                pass
    return chars


def wanted_characters():
    chars = gb2312_characters()
    ranges = [
        (0x20, 0x7E),      # ASCII
        (0xA0, 0x24F),     # Latin-1 and Latin Extended-A/B (pinyin tones)
        (0x2000, 0x206F),  # general punctuation (bullet, dashes, quotes)
        (0x2190, 0x21FF),  # arrows
        (0x2460, 0x24FF),  # enclosed numbers
        (0x25A0, 0x25FF),  # geometric shapes
        (0x3000, 0x303F),  # CJK symbols and punctuation
        (0x4E00, 0x9FFF),  # CJK unified ideographs (traditional forms, names)
        (0xFF00, 0xFFEF),  # full-width forms
    ]
    for first, last in ranges:
        chars.update(range(first, last + 1))
    return chars


def main():
    font = TTFont(SOURCE, fontNumber=0)
    cmap = font.getBestCmap()
    keep = sorted(c for c in wanted_characters() if c in cmap)
    options = subset.Options()
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.hinting = False
    options.glyph_names = False
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=keep)
    subsetter.subset(font)
    for record in font["name"].names:
        if record.nameID in (1, 4, 16):
            record.string = FAMILY
        elif record.nameID == 3:
            record.string = POSTSCRIPT + " subset"
        elif record.nameID == 6:
            record.string = POSTSCRIPT
    TARGET.parent.mkdir(parents=True, exist_ok=True)
    font.save(str(TARGET))
    print(f"{TARGET}: {len(keep)} characters, {TARGET.stat().st_size} bytes", file=sys.stderr)


if __name__ == "__main__":
    main()
