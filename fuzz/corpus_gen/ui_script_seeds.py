#!/usr/bin/env python3
"""Seeds of ui-core-script-fuzz, in the byte layout its reader takes (see
cores/ui-core/tests/fuzz/ui_script.fuzz.cc): short scripts of a few frames that click,
drag and double-click a widget, type into a text field, open areas, a modal and a popup,
scroll, move and resize a window area, paint every kind of shape and an image, move a
layer, and one of wild values (NaN and backwards time, an empty screen, huge rectangles).

Usage: ui_script_seeds.py OUT_DIR   (writes OUT_DIR/ui-core-script-fuzz/*)"""
import math
import struct
import sys
from pathlib import Path

TARGET = 'ui-core-script-fuzz'

# ---- values, as Bytes reads them ----

NAN, INF = math.nan, math.inf
DENORM = 'denorm'


def u8(v):
    return bytes([v & 0xFF])


def bit(v):
    return u8(1 if v else 0)


def number(v):
    if v is DENORM:
        return u8(6)
    if v != v:
        return u8(0)
    special = {INF: 1, -INF: 2, 1e30: 4, -1e30: 5}
    if v in special:
        return u8(special[v])
    if v == 0:
        return u8(3)
    eighths = round(v * 8)
    assert eighths / 8 == v and -32768 <= eighths < 32768, v
    return u8(7) + struct.pack('<h', eighths)


def font_size(v):
    """Bytes::font_size: a special value, or a whole 4 to 35 points."""
    if v is DENORM:
        return u8(4)
    if v != v:
        return u8(0)
    special = {INF: 1, 0: 2, -4: 3}
    if v in special:
        return u8(special[v])
    assert v == int(v) and 4 <= v <= 35, v
    return u8(((int(v) - 4) << 3) | 5)


def vec(x, y):
    return number(x) + number(y)


def rect(x0, y0, x1, y1):
    return vec(x0, y0) + vec(x1, y1)


def color(r, g, b, a=255):
    return bytes([r, g, b, a])


def stroke(width, rgba):
    return number(width) + color(*rgba)


def modifiers(ctrl=False, shift=False, alt=False):
    return u8((1 if ctrl else 0) | (2 if shift else 0) | (4 if alt else 0))


# ---- keys, events ----

KEYS = (['Escape', 'Enter', 'Space', 'Tab', 'Backspace', 'Delete', 'Insert', 'Home', 'End',
         'PageUp', 'PageDown', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'] +
        [chr(c) for c in range(ord('A'), ord('Z') + 1)] + [f'Num{d}' for d in range(10)] +
        [f'F{n}' for n in range(1, 13)] + ['Minus', 'Equals', 'Comma', 'Period', 'Slash'])
PRIMARY, SECONDARY, MIDDLE = 0, 1, 2


def key(name, pressed=True, repeat=False, **mods):
    return u8(0) + u8(KEYS.index(name)) + bit(pressed) + u8(2 if repeat else 0) + modifiers(**mods)


def text(ch):
    return u8(1) + u8(ord(ch))


def ime(kind):  # Enabled, Preedit, Commit, Disabled; the text is always "x"
    return u8(2) + u8(['enabled', 'preedit', 'commit', 'disabled'].index(kind))


def move(x, y):
    return u8(3) + vec(x, y)


def button(x, y, pressed, which=PRIMARY):
    return u8(4) + vec(x, y) + u8(which) + bit(pressed)


def click(x, y, which=PRIMARY):
    return [button(x, y, True, which), button(x, y, False, which)]


GONE = u8(5)


def wheel(dx, dy):
    return u8(6) + vec(dx, dy)


def theme(kind):  # no_preference, dark, light
    return u8(7) + u8(kind)


def focus(focused):
    return u8(8) + bit(focused)


# ---- the script ----


def widgets(ops):
    assert len(ops) < 8
    return u8(len(ops)) + b''.join(ops)


def op(ident, kind, payload=b''):
    return u8(ident) + u8(kind) + payload


def allocate(ident, w, h):
    return op(ident, 0, vec(w, h))


def widget(ident, w, h):  # allocate_response, clicks and drags, focusable
    return op(ident, 1, vec(w, h))


def scope(ident, ops, direction=2, wrap=False, align=0, justify=False):
    return op(ident, 2, u8(direction) + bit(wrap) + u8(align) + bit(justify) + widgets(ops))


def disable(ident):
    return op(ident, 3)


def opacity(ident, v):
    return op(ident, 4, number(v))


def clip(ident, *r):
    return op(ident, 5, rect(*r))


def paint(ident, shape):
    return op(ident, 6, shape)


def area(ident, ops, order=1, at=(0, 0), anchor=None, max_size=(400, 300)):
    anchor_bytes = bit(True) + vec(*anchor) if anchor else bit(False)
    return op(ident, 7, u8(order) + vec(*at) + anchor_bytes + vec(*max_size) + widgets(ops))


def modal(ident, ops):
    return op(ident, 8, widgets(ops))


def popup(ident, open_it):
    return op(ident, 9, bit(open_it))


def popup_below(ident, anchor, ops):
    """`ops` are read only while the popup is open."""
    return op(ident, 10, rect(*anchor) + (widgets(ops) if ops is not None else b''))


def scroll(ident, max_height, ops):
    return op(ident, 11, number(max_height) + widgets(ops))


def discard(ident):
    return op(ident, 12)


def consume(ident, name, **mods):
    return op(ident, 13, u8(KEYS.index(name)) + modifiers(**mods))


def transform(ident, order, dx, dy, scale):
    return op(ident, 14, bit(True) + u8(order) + vec(dx, dy) + number(scale))


def hover(ident, *r):
    return op(ident, 14, bit(False) + rect(*r))


def window_area(ident, ops, default, min_size=(40, 30), max_size=(INF, INF), bounds=None,
                reset=False, edge=5, set_rect=None):
    payload = u8(1) + rect(*default) + vec(*min_size) + vec(*max_size)
    payload += bit(True) + rect(*bounds) if bounds else bit(False)
    payload += bit(reset) + number(edge)
    payload += bit(True) + rect(*set_rect) if set_rect else bit(False)
    return op(ident, 15, payload + widgets(ops))


def texture(ident, pixels, width, height, at, own=True, other_id=0, zone=(0, 0, 10, 10),
            zone_kind=0, command=0):
    payload = u8(pixels) + u8(width) + u8(height) + rect(*at)
    payload += bit(True) if own else bit(False) + u8(other_id)
    payload += color(255, 255, 255) + rect(0, 0, 1, 1) + rect(*zone) + u8(zone_kind)
    payload += u8(command) + rect(*at)
    return op(ident, 16, payload)


def text_field(ident, at, length=3, fill='a', keep=1.5, repaint=0.25):
    payload = u8(8) + u8(length) + u8(ord(fill)) + rect(*at) + rect(*at)
    payload += bit(True) + number(keep) + number(repaint)
    return op(ident, 17, payload)


def remember(ident, take=True, repaint=1.0):
    payload = u8(0) + (bit(False) if take else bit(True) + number(2.0)) + number(repaint)
    return op(ident, 17, payload)


# Shapes, each the bytes after a paint op.
def rect_filled(r, radii, rgba):
    return u8(0) + rect(*r) + bytes(radii) + color(*rgba)


def rect_stroke(r, radius, width, rgba, kind):
    return u8(1) + rect(*r) + u8(radius) + stroke(width, rgba) + u8(kind)


def circle(c, radius, rgba):
    return u8(2) + vec(*c) + number(radius) + color(*rgba)


def line(a, b, width, rgba):
    return u8(3) + vec(*a) + vec(*b) + stroke(width, rgba)


def path(points, closed, fill, width, rgba):
    return (u8(4) + u8(len(points)) + b''.join(vec(*p) for p in points) + bit(closed) +
            color(*fill) + stroke(width, rgba))


def shadow(r, radius, rgba, dx, dy, blur, spread):
    return u8(5) + rect(*r) + u8(radius) + color(*rgba) + bytes([dx & 0xFF, dy & 0xFF, blur, spread])


def mesh(vertices, indices):
    return (u8(6) + u8(len(vertices)) + b''.join(vec(*p) + color(*c) for p, c in vertices) +
            u8(len(indices)) + bytes(indices))


def label(s, size, family, wrap=None, elide=None, at=(4, 4), rgba=(230, 230, 230)):
    assert len(s) < 12
    head = u8(7) + u8(len(s)) + s.encode('latin-1') + font_size(size) + u8(family)
    if elide is None:
        return head + bit(True) + vec(*at) + number(wrap if wrap is not None else INF) + color(*rgba)
    width, rows = elide
    return head + bit(False) + vec(*at) + number(width) + u8(rows) + color(*rgba)


def slot(centre=None, radius=6, rgba=(0, 200, 0)):
    if centre is None:
        return u8(8) + bit(False)
    return u8(8) + bit(True) + vec(*centre) + number(radius) + color(*rgba)


NEXT, SAME, BACK = 0, 1, 2  # time steps: a 60th of a second, none, a second back


def frame(ops=(), events=(), step=NEXT, at=None, screen=None, ppp=1.0):
    out = u8(3) + number(at) if at is not None else u8(step)
    out += bit(True) + rect(*screen) if screen else bit(False)
    out += number(ppp) + u8(len(events)) + b''.join(events) + widgets(list(ops))
    return out


def script(frames, passes=1, capture=False):
    return u8(passes - 1) + bit(capture) + b''.join(frames)


# ---- seeds ----


def seeds():
    out = {}
    button_ops = [widget(1, 120, 30)]
    out['click-drag-double-click'] = script([
        frame(button_ops, [move(20, 10)]),
        frame(button_ops, click(20, 10)),
        frame(button_ops, click(21, 11)),  # a double click
        frame(button_ops, [button(20, 10, True), move(80, 60)]),  # past the slop: a drag
        frame(button_ops, [button(80, 60, False), GONE]),
    ])
    field = [text_field(2, (10, 10, 210, 34))]
    out['text-field-typing'] = script([
        frame(field, click(20, 20)),
        frame(field, [text('h'), text('i'), key('Backspace'), key('ArrowLeft', shift=True)]),
        frame(field, [key('A', ctrl=True), key('C', ctrl=True), key('V', ctrl=True),
                      key('Z', ctrl=True)]),
        frame(field, [ime('enabled'), ime('preedit'), ime('commit'), ime('disabled')]),
        frame(field, [key('Enter'), key('Escape'), key('Tab')]),
    ])
    inner = [widget(3, 80, 20), allocate(4, 60, 12)]
    out['areas-modal-popup'] = script([
        frame([area(5, inner, order=1, at=(40, 40)), popup(6, True),
               popup_below(6, (0, 0, 60, 20), [widget(7, 90, 18)])], [move(50, 50)]),
        frame([area(5, inner, order=1, at=(40, 40)),
               popup_below(6, (0, 0, 60, 20), [widget(7, 90, 18)])], click(300, 300)),
        frame([modal(8, [widget(9, 100, 30)]), area(10, inner, order=3, anchor=(0.5, 0.5))],
              click(5, 5)),
        frame([modal(8, [widget(9, 100, 30)])], [key('Escape')]),
    ], passes=2)
    rows = [allocate(20 + i, 200, 24) for i in range(6)]
    out['scroll-area'] = script([
        frame([scroll(11, 60, rows)], [move(30, 30)]),
        frame([scroll(11, 60, rows)], [wheel(0, -40), wheel(0, -400)]),
        frame([scroll(11, 60, rows)], [button(196, 10, True), move(196, 50)]),
        frame([scroll(11, 60, rows)], [button(196, 50, False)]),
    ], passes=2)
    window_ops = [widget(12, 60, 20)]
    box = (100, 100, 300, 250)
    out['window-area-move-resize'] = script([
        frame([window_area(13, window_ops, box, bounds=(0, 0, 800, 600))], [move(150, 150)]),
        frame([window_area(13, window_ops, box)], [button(299, 249, True), move(360, 320)]),
        frame([window_area(13, window_ops, box)], [button(360, 320, False)]),
        frame([window_area(13, window_ops, box, min_size=(500, 500), set_rect=(0, 0, 50, 50))]),
        frame([window_area(13, window_ops, box, reset=True, edge=0)]),
    ], passes=2)
    white, red = (255, 255, 255), (220, 40, 40)
    out['shapes-and-text'] = script([
        frame([
            paint(14, rect_filled((10, 10, 110, 60), [4, 4, 8, 0], red)),
            paint(14, rect_stroke((10, 70, 110, 120), 6, 2, white, 1)),
            paint(14, circle((160, 40), 20, white)),
            paint(14, line((10, 130), (200, 180), 1.5, red)),
            paint(14, path([(0, 0), (40, 10), (20, 40)], True, red, 1, white)),
            paint(14, shadow((220, 10, 300, 60), 8, (0, 0, 0, 128), 2, 4, 12, 1)),
            paint(14, mesh([((0, 0), red), ((30, 0), white), ((0, 30), red)], [0, 1, 2])),
        ]),
        frame([
            paint(15, label('Wrap me now', 14, 0, wrap=60)),
            paint(15, label('Elided text', 13, 1, elide=(40, 1))),
            paint(15, slot((50, 50))),
            paint(15, slot()),
            clip(15, 0, 0, 100, 100),
            opacity(15, 0.5),
            paint(15, circle((20, 20), 10, white)),
        ], screen=(0, 0, 320, 200), ppp=2.0),
    ], capture=True)
    out['texture-and-window-requests'] = script([
        frame([texture(16, 16, 2, 2, (0, 0, 32, 32)),
               texture(17, 3, 7, 1, (40, 0, 60, 20), own=False, other_id=1, zone_kind=1, command=2)]),
        frame([texture(16, 0, 0, 0, (0, 0, 32, 32), command=3), remember(16, take=False)]),
        frame([remember(16)]),
    ], capture=True)
    out['layer-transform-hover'] = script([
        frame([area(18, [widget(19, 50, 20)], order=2, at=(10, 10)),
               transform(18, 2, 100, 50, 2.0), hover(19, 100, 50, 200, 90)], [move(130, 70)]),
        frame([area(18, [widget(19, 50, 20)], order=2, at=(10, 10))], [move(131, 70)], step=NEXT),
        frame([area(18, [widget(19, 50, 20)], order=2, at=(10, 10))], click(130, 70), at=2.0),
    ], passes=2)
    nested = scope(21, [scope(22, [widget(23, 30, 10), allocate(24, 10, 10)], direction=0, wrap=True,
                              align=1, justify=True)], direction=1)
    out['focus-keys-theme'] = script([
        frame([widget(25, 80, 20), widget(26, 80, 20), nested], [theme(1), focus(False)]),
        frame([widget(25, 80, 20), widget(26, 80, 20), nested],
              [focus(True), key('Tab'), key('Tab', shift=True), key('Space')]),
        frame([widget(25, 80, 20), consume(26, 'S', ctrl=True), disable(26), widget(26, 80, 20)],
              [key('S', ctrl=True), key('ArrowDown'), theme(2)]),
    ])
    out['wild-values'] = script([
        frame([widget(27, 1e30, NAN), paint(27, circle((NAN, INF), -1e30, white)), discard(27)],
              [move(NAN, 0), button(INF, -INF, True), wheel(1e30, NAN)], at=NAN, screen=(0, 0, 0, 0),
              ppp=NAN),
        frame([area(28, [allocate(29, -5, -5)], at=(-1e30, 1e30), max_size=(NAN, 0)),
               transform(28, 1, INF, 0, 0), clip(28, 10, 10, -10, -10), opacity(28, INF)],
              step=BACK, screen=(4000, 4000, -4000, -4000), ppp=0),
        frame([window_area(30, [], (0, 0, 0, 0), min_size=(NAN, -1), max_size=(0, 0),
                           bounds=(5, 5, 1, 1), edge=NAN),
               paint(30, path([(DENORM, DENORM)] * 11, True, white, -1, white)),
               paint(30, mesh([((0, 0), white)], [7, 7, 7, 7, 7, 7, 7, 7]))],
              step=SAME, ppp=DENORM),
        frame([texture(31, 63, -128, 4, (0, 0, 1e30, 1e30)),
               paint(31, label('\xff\xfe\x00', NAN, 3, wrap=0))], at=1e30),
    ], passes=2, capture=True)
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = Path(sys.argv[1]) / TARGET
    out.mkdir(parents=True, exist_ok=True)
    for name, data in seeds().items():
        (out / name).write_bytes(data)


if __name__ == '__main__':
    main()
