#!/usr/bin/python3
"""Makes the interface fonts in assets/fonts: SpaceGrotesk-*.ttf, JetBrainsMono-*.ttf and the
two icon fonts MaterialIcons-Regular.ttf and MaterialIconsOutlined-Regular.ttf.

Run by hand, not at build time: the results are committed. It needs
python3-fonttools, Debian's fonts-jetbrains-mono and the npm package in
scripts/fonts (`npm ci` there). Both families are static faces (OFL-1.1).
Qt 6.4 registers the npm package's per-weight files under per-weight family
names and has no variable-axis API, so every face is rewritten with one
family name ("SpaceGrotesk", "JetBrainsMono") and its weight class kept:
QFont then picks the nearest face for any weight. The icon faces keep only
the icons of src/design/IconCodes.qml: run again after adding one there.
"""
import re
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

ROOT = Path(__file__).resolve().parent.parent
TARGET = ROOT / "assets/fonts"
GROTESK = ROOT / "scripts/fonts/node_modules/@fontsource/space-grotesk/files"
JETBRAINS = Path("/usr/share/fonts/truetype/jetbrains-mono")
ICONS = ROOT / "scripts/fonts/node_modules/@fontsource"
ICON_TABLE = ROOT / "src/design/IconCodes.qml"

STYLE = {300: "Light", 400: "Regular", 500: "Medium", 600: "SemiBold", 700: "Bold", 800: "ExtraBold"}


def rename(font, family, weight):
    style = STYLE[weight]
    names = font["name"]
    # Only the legacy and typographic family and style names change; the
    # copyright and licence records stay as the authors wrote them.
    for record in list(names.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17, 21, 22):
            names.removeNames(nameID=record.nameID)
    names.setName(family, 1, 3, 1, 0x409)
    names.setName(style, 2, 3, 1, 0x409)
    names.setName(f"{family}-{style};Q7", 3, 3, 1, 0x409)
    names.setName(f"{family} {style}", 4, 3, 1, 0x409)
    names.setName(f"{family}-{style}", 6, 3, 1, 0x409)
    names.setName(family, 16, 3, 1, 0x409)
    names.setName(style, 17, 3, 1, 0x409)
    font["OS/2"].usWeightClass = weight
    os2 = font["OS/2"]
    # Regular and bold bits only where they are true, so no face claims to
    # be the family's regular one but the 400.
    os2.fsSelection &= ~((1 << 0) | (1 << 5) | (1 << 6))
    os2.fsSelection |= (1 << 5) if weight == 700 else (1 << 6) if weight == 400 else 0
    font["head"].macStyle = 1 if weight == 700 else 0


def icon_code_points():
    """The code points the interface's icon table names."""
    return sorted({int(code, 16) for code in re.findall(r"\\u([0-9a-fA-F]{4})", ICON_TABLE.read_text())})


def keep_icons(font, code_points):
    """Only the icons the interface draws, by code point: each face was 2,200
    glyphs with a ligature table for every icon name, which the text shaper
    loaded and indexed for every face on every start."""
    options = subset.Options()
    options.layout_features = []
    options.notdef_outline = True
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=code_points)
    subsetter.subset(font)


def main():
    TARGET.mkdir(parents=True, exist_ok=True)
    for weight in (300, 400, 500, 600, 700):
        font = TTFont(GROTESK / f"space-grotesk-latin-{weight}-normal.woff")
        font.flavor = None
        rename(font, "SpaceGrotesk", weight)
        font.save(TARGET / f"SpaceGrotesk-{STYLE[weight]}.ttf")
    for weight in (300, 400, 500, 600, 700, 800):
        font = TTFont(JETBRAINS / f"JetBrainsMono-{STYLE[weight]}.ttf")
        rename(font, "JetBrainsMono", weight)
        font.save(TARGET / f"JetBrainsMono-{STYLE[weight]}.ttf")
    # Icons are drawn by code point; the faces keep their own names
    # ("Material Icons", "Material Icons Outlined").
    for package, target in (("material-icons", "MaterialIcons-Regular.ttf"),
                            ("material-icons-outlined", "MaterialIconsOutlined-Regular.ttf")):
        font = TTFont(ICONS / package / "files" / f"{package}-latin-400-normal.woff")
        font.flavor = None
        keep_icons(font, icon_code_points())
        font.save(TARGET / target)


if __name__ == "__main__":
    main()
