#!/usr/bin/python3
"""Seeds of font-core-font-bytes-fuzz: tiny fonts cut from the Inter Variable file the build
embeds, by Debian's fontTools (run with /usr/bin/python3, which has it and brotli).

  inter-ha-variable.ttf   "H" and "a" with the variation tables (fvar, gvar, avar, HVAR, MVAR)
  inter-han.ttf           the default instance's "H", also mapped from U+4E2D: a Han font
  inter-han-true.ttf      the same under the 'true' signature
  inter-han.otf           the same outline as CFF ('OTTO')
  inter-han.ttc           a collection ('ttcf') of the two TrueType fonts
  inter-han.ttf.br        inter-han.ttf Brotli-compressed, as the CJK search reads ".br" files
  near misses             a font cut inside its table directory, a Brotli stream cut short,
                          and one that decodes past the target's decode cap

Small fonts keep FreeType's work per input low; the fuzzer grows them from there. The
timestamps are the source font's, so running it again gives the same bytes.

Usage: font_seeds.py OUT_DIR INTER_TTF   (writes OUT_DIR/font-core-font-bytes-fuzz/*)"""
import io
import sys
from pathlib import Path

import brotli
from fontTools import subset
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.ttLib import TTFont
from fontTools.ttLib.ttCollection import TTCollection
from fontTools.varLib import instancer

TARGET = 'font-core-font-bytes-fuzz'
HAN = 0x4E2D  # what font_maps_han asks for
DECODE_CAP = 1 << 12  # the fuzz target's cap on decoded bytes


def cut(font, text):
    options = subset.Options()
    options.layout_features = []
    options.name_IDs = [1, 2]
    options.name_languages = [0x409]
    options.notdef_outline = True
    options.drop_tables += ['DSIG', 'STAT', 'GDEF', 'GPOS', 'GSUB']
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=text)
    subsetter.subset(font)
    return font


def saved(font):
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def as_cff(font):
    """The TrueType font's glyphs redrawn as CFF charstrings, with its metrics and cmap."""
    order = font.getGlyphOrder()
    glyphs = font.getGlyphSet()
    metrics = {g: font['hmtx'][g] for g in order}
    charstrings = {}
    for g in order:
        pen = T2CharStringPen(metrics[g][0], glyphs)
        glyphs[g].draw(pen)
        charstrings[g] = pen.getCharString()
    builder = FontBuilder(font['head'].unitsPerEm, isTTF=False)
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap(font.getBestCmap())
    builder.setupCFF('InterHan', {'FullName': 'Inter Han'}, charstrings, {})
    builder.setupHorizontalMetrics(metrics)
    builder.setupHorizontalHeader(ascent=font['hhea'].ascent, descent=font['hhea'].descent)
    builder.setupNameTable({'familyName': 'Inter', 'styleName': 'Regular'})
    builder.setupOS2()
    builder.setupPost()
    out = builder.font
    out.recalcTimestamp = False
    out['head'].created = font['head'].created
    out['head'].modified = font['head'].modified
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out = Path(sys.argv[1]) / TARGET
    source = sys.argv[2]
    out.mkdir(parents=True, exist_ok=True)

    variable = saved(cut(TTFont(source, recalcTimestamp=False), 'Ha'))

    han = TTFont(source, recalcTimestamp=False)
    han = instancer.instantiateVariableFont(han, {a.axisTag: a.defaultValue for a in han['fvar'].axes})
    cut(han, 'H')
    for table in han['cmap'].tables:
        if table.isUnicode():
            table.cmap[HAN] = table.cmap[ord('H')]
    han_bytes = saved(han)
    cff_bytes = saved(as_cff(han))

    collection = TTCollection()
    collection.fonts = [TTFont(io.BytesIO(b), recalcTimestamp=False) for b in (han_bytes, variable)]
    ttc = io.BytesIO()
    collection.save(ttc)

    # The smallest window: the decoder sizes its ring buffer by the window the stream
    # declares, so mutants of a 16 MiB-window seed would cost megabytes per input.
    packed = brotli.compress(han_bytes, quality=11, lgwin=10)
    # Decodes to a valid sfnt signature followed by more zeros than the cap allows.
    over_cap = brotli.compress(han_bytes[:12] + bytes(DECODE_CAP), quality=11, lgwin=10)

    seeds = {
        'inter-ha-variable.ttf': variable,
        'inter-han.ttf': han_bytes,
        'inter-han-true.ttf': b'true' + han_bytes[4:],
        'inter-han.otf': cff_bytes,
        'inter-han.ttc': ttc.getvalue(),
        'inter-han.ttf.br': packed,
        'inter-han-table-directory-cut.ttf': han_bytes[:40],
        'inter-han-brotli-cut.br': packed[:len(packed) // 2],
        'over-decode-cap.br': over_cap,
    }
    # The Han fonts must map U+4E2D once read back, or they test nothing.
    for name in ('inter-han.ttf', 'inter-han-true.ttf', 'inter-han.otf'):
        if HAN not in TTFont(io.BytesIO(seeds[name])).getBestCmap():
            sys.exit(f'font_seeds: {name} does not map U+4E2D')
    if brotli.decompress(packed) != han_bytes:
        sys.exit('font_seeds: the Brotli seed does not decode to the font')
    for name, data in seeds.items():
        (out / name).write_bytes(data)


if __name__ == '__main__':
    main()
