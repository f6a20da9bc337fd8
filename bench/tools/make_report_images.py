#!/usr/bin/env python3
"""Draws the icons of the report pages into resources/reports/images/.

The pages name these files in their fields: the status icons (normal, failed, config,
internet, maintenance, unknown, disabled), the enabled check boxes (checked, unchecked) and
the alert icons (popup, sound, email). Each is a 32 x 32 RGBA PNG that the style sheet shows
at 16 CSS pixels, so it stays sharp on high-density screens.

Python standard library only: shapes are coverage tests sampled 6 x 6 times per pixel and
composited over a transparent canvas.

    python3 bench/tools/make_report_images.py [output folder]
"""

import math
import os
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 6


def hex_colour(text, alpha=255):
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


GREEN = hex_colour("2E9E44")
RED = hex_colour("D63A32")
AMBER = hex_colour("E0A100")
ORANGE = hex_colour("EE7A2C")
NAVY = hex_colour("2F4A9C")
GREY = hex_colour("7D8793")
LIGHT_GREY = hex_colour("B9BFC7")
BLUE = hex_colour("2F6FD0")
WHITE = hex_colour("FFFFFF")
DARK = hex_colour("44505C")


class Canvas:
    def __init__(self):
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(SIZE * SIZE)]

    def fill(self, inside, colour):
        """Composites `colour` over every pixel by the share of its samples that `inside` covers."""
        r, g, b, a = (c / 255.0 for c in colour)
        step = 1.0 / SAMPLES
        for y in range(SIZE):
            for x in range(SIZE):
                hits = 0
                for sy in range(SAMPLES):
                    py = y + (sy + 0.5) * step
                    for sx in range(SAMPLES):
                        if inside(x + (sx + 0.5) * step, py):
                            hits += 1
                if hits == 0:
                    continue
                coverage = a * hits / (SAMPLES * SAMPLES)
                p = self.pixels[y * SIZE + x]
                out_a = coverage + p[3] * (1 - coverage)
                for i, c in enumerate((r, g, b)):
                    p[i] = (c * coverage + p[i] * p[3] * (1 - coverage)) / out_a if out_a > 0 else 0
                p[3] = out_a

    def png(self):
        rows = bytearray()
        for y in range(SIZE):
            rows.append(0)
            for x in range(SIZE):
                p = self.pixels[y * SIZE + x]
                rows.extend(int(round(min(max(v, 0.0), 1.0) * 255)) for v in p)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
                chunk(b"IEND", b""))


# --- shapes: functions (x, y) -> bool -------------------------------------------------------

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    inner, outer = (r - width / 2) ** 2, (r + width / 2) ** 2
    return lambda x, y: inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer


def ellipse_ring(cx, cy, rx, ry, width):
    def inside(x, y):
        outer = ((x - cx) / (rx + width / 2)) ** 2 + ((y - cy) / (ry + width / 2)) ** 2 <= 1
        inner = ((x - cx) / (rx - width / 2)) ** 2 + ((y - cy) / (ry - width / 2)) ** 2 < 1
        return outer and not inner
    return inside


def segment(x1, y1, x2, y2, width):
    dx, dy = x2 - x1, y2 - y1
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / length2))
        px, py = x1 + t * dx, y1 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2
    return inside


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return lambda x, y: any(part(x, y) for part in parts)


def arc(cx, cy, r, width, start, end):
    """Ring part from angle `start` to `end` in degrees, clockwise from three o'clock."""
    band = ring(cx, cy, r, width)

    def inside(x, y):
        if not band(x, y):
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return (angle - start) % 360 <= (end - start) % 360
    return inside


def round_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def union(*shapes):
    return lambda x, y: any(shape(x, y) for shape in shapes)


def difference(shape, cut):
    return lambda x, y: shape(x, y) and not cut(x, y)


# --- icons -----------------------------------------------------------------------------------

C = SIZE / 2


def status_disc(colour):
    canvas = Canvas()
    canvas.fill(circle(C, C, 15), colour)
    return canvas


def normal():
    canvas = status_disc(GREEN)
    canvas.fill(polyline([(9, 16.5), (14, 21.5), (23, 11)], 3.6), WHITE)
    return canvas


def failed():
    canvas = status_disc(RED)
    canvas.fill(union(segment(10.5, 10.5, 21.5, 21.5, 3.6), segment(21.5, 10.5, 10.5, 21.5, 3.6)), WHITE)
    return canvas


def config():
    canvas = status_disc(AMBER)
    canvas.fill(union(segment(C, 8.5, C, 18, 3.8), circle(C, 23.5, 2.2)), WHITE)
    return canvas


def internet():
    canvas = status_disc(ORANGE)
    canvas.fill(union(ring(C, C, 9, 2), ellipse_ring(C, C, 4, 9, 2), segment(7, C, 25, C, 2),
                      segment(8.5, 11.5, 23.5, 11.5, 1.6), segment(8.5, 20.5, 23.5, 20.5, 1.6)), WHITE)
    return canvas


def maintenance():
    canvas = status_disc(NAVY)
    canvas.fill(union(ring(C, C, 9.5, 2.2), segment(C, C, C, 9.5, 2.4), segment(C, C, 20.5, 19, 2.4)), WHITE)
    return canvas


def unknown():
    canvas = status_disc(GREY)
    canvas.fill(union(arc(C, 12.5, 4.6, 3.2, 180, 60), segment(18.3, 15.8, C, 18.5, 3.2), segment(C, 18.5, C, 19.5, 3.2),
                      circle(C, 24.3, 2.1)), WHITE)
    return canvas


def disabled():
    canvas = status_disc(LIGHT_GREY)
    canvas.fill(segment(9.5, C, 22.5, C, 3.8), WHITE)
    return canvas


def checked():
    canvas = Canvas()
    canvas.fill(round_rect(3, 3, 29, 29, 5), BLUE)
    canvas.fill(polyline([(9, 16.5), (14, 21.5), (23, 11)], 3.6), WHITE)
    return canvas


def unchecked():
    canvas = Canvas()
    canvas.fill(round_rect(3, 3, 29, 29, 5), GREY)
    canvas.fill(round_rect(5.2, 5.2, 26.8, 26.8, 3), WHITE)
    return canvas


def popup():
    canvas = Canvas()
    canvas.fill(round_rect(3, 6, 29, 26, 3), DARK)
    canvas.fill(round_rect(5, 11.5, 27, 24, 1.5), WHITE)
    canvas.fill(union(segment(8, 15.5, 23, 15.5, 1.8), segment(8, 19.5, 18, 19.5, 1.8)), hex_colour("9AA5B1"))
    return canvas


def sound():
    canvas = Canvas()
    canvas.fill(polygon([(4, 12), (10, 12), (17, 5.5), (17, 26.5), (10, 20), (4, 20)]), DARK)
    canvas.fill(union(arc(17, C, 5.5, 2.4, 300, 60), arc(17, C, 10.5, 2.4, 305, 55)), DARK)
    return canvas


def email():
    canvas = Canvas()
    canvas.fill(round_rect(3, 7, 29, 25, 2.5), DARK)
    canvas.fill(round_rect(5, 9, 27, 23, 1), WHITE)
    canvas.fill(polyline([(5.5, 9.5), (C, 18), (26.5, 9.5)], 2.2), DARK)
    return canvas


ICONS = {
    "normal.png": normal,
    "failed.png": failed,
    "config.png": config,
    "internet.png": internet,
    "maintenance.png": maintenance,
    "unknown.png": unknown,
    "disabled.png": disabled,
    "checked.png": checked,
    "unchecked.png": unchecked,
    "popup.png": popup,
    "sound.png": sound,
    "email.png": email,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "resources", "reports", "images")
    folder = sys.argv[1] if len(sys.argv) > 1 else default
    os.makedirs(folder, exist_ok=True)
    for name, draw in ICONS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(draw().png())
    print("wrote %d icons to %s" % (len(ICONS), os.path.normpath(folder)))


if __name__ == "__main__":
    main()
