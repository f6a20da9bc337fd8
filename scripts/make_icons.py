#!/usr/bin/env python3
"""Writes the desktop interface's icon set (SVG) into resources/icons/ and its Qt resource file.

Every icon is drawn on a 32 x 32 grid with a dark outline around a saturated fill, so that it
reads on light and dark palettes alike and stays clear when rendered at 16 pixels.
Run from the repository root: python3 scripts/make_icons.py
"""
import os

OUT = os.path.join(os.path.dirname(__file__), "..", "resources", "icons")
OUTLINE = "#1d2430"


def svg(body):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
            + body + "\n</svg>\n")


def disc(fill, mark):
    return svg(f'<circle cx="16" cy="16" r="13.5" fill="{fill}" stroke="{OUTLINE}" stroke-width="2"/>\n{mark}')


WHITE = 'stroke="#ffffff" stroke-width="3.5" stroke-linecap="round" stroke-linejoin="round" fill="none"'

ICONS = {
    # Status icons, one per row status of the monitor list.
    "status-disabled": disc("#9aa0a8", f'<path d="M9 16h14" {WHITE}/>'),
    "status-checking": disc("#2f7bd8", '<circle cx="10" cy="16" r="2.4" fill="#fff"/><circle cx="16" cy="16" '
                        'r="2.4" fill="#fff"/><circle cx="22" cy="16" r="2.4" fill="#fff"/>'),
    "status-notchecked": svg(f'<circle cx="16" cy="16" r="13.5" fill="#e8ebef" stroke="{OUTLINE}" stroke-width="2"/>'
                             f'<circle cx="16" cy="16" r="4" fill="{OUTLINE}"/>'),
    "status-normal": disc("#2e9e44", f'<path d="M9 16.5l4.5 4.5L23 11" {WHITE}/>'),
    "status-configerror": svg(f'<path d="M16 3L30 28H2z" fill="#f2c230" stroke="{OUTLINE}" stroke-width="2" '
                              'stroke-linejoin="round"/><path d="M16 11v8" stroke="#1d2430" stroke-width="3.5" '
                              'stroke-linecap="round"/><circle cx="16" cy="23.5" r="2" fill="#1d2430"/>'),
    "status-failed": disc("#d93a32", f'<path d="M11 11l10 10M21 11L11 21" {WHITE}/>'),
    "status-inetfailure": disc("#f08a24", '<circle cx="16" cy="16" r="7" fill="none" stroke="#fff" '
                               'stroke-width="2.5"/><path d="M9 16h14M16 9c-3 4-3 10 0 14M16 9c3 4 3 10 0 14" '
                               'stroke="#fff" stroke-width="2" fill="none"/>'),
    "status-maintenance": disc("#2d3f8f", f'<path d="M16 9v7l5 3" {WHITE}/>'),
    # Alert icons of the "Alerts" column.
    "alert-popup": svg(f'<rect x="3" y="5" width="26" height="22" rx="2" fill="#ffffff" stroke="{OUTLINE}" '
                       'stroke-width="2"/><rect x="3" y="5" width="26" height="6" fill="#2f7bd8" stroke="#1d2430" '
                       'stroke-width="2"/><path d="M8 17h16M8 22h10" stroke="#1d2430" stroke-width="2"/>'),
    "alert-sound": svg(f'<path d="M4 12h6l7-6v20l-7-6H4z" fill="#f2c230" stroke="{OUTLINE}" stroke-width="2" '
                       'stroke-linejoin="round"/><path d="M21 11c2 3 2 7 0 10M25 8c4 5 4 11 0 16" stroke="#1d2430" '
                       'stroke-width="2.2" fill="none" stroke-linecap="round"/>'),
    "alert-mail": svg(f'<rect x="3" y="7" width="26" height="18" rx="2" fill="#ffffff" stroke="{OUTLINE}" '
                      'stroke-width="2"/><path d="M4 8l12 10L28 8" stroke="#d93a32" stroke-width="2.5" fill="none"/>'),
    "alert-app": svg(f'<rect x="3" y="5" width="26" height="22" rx="2" fill="#1d2430" stroke="{OUTLINE}" '
                     'stroke-width="2"/><path d="M8 12l5 4-5 4M15 21h8" stroke="#2e9e44" stroke-width="2.8" '
                     'fill="none" stroke-linecap="round"/>'),
    # Tool bar and menu icons.
    "add": disc("#2e9e44", f'<path d="M16 9v14M9 16h14" {WHITE}/>'),
    "edit": svg(f'<path d="M6 26l2-7L21 6l5 5L13 24z" fill="#f2c230" stroke="{OUTLINE}" stroke-width="2" '
                'stroke-linejoin="round"/><path d="M18 9l5 5" stroke="#1d2430" stroke-width="2"/>'),
    "bulk-edit": svg(f'<rect x="3" y="4" width="16" height="20" fill="#e8ebef" stroke="{OUTLINE}" stroke-width="2"/>'
                     f'<path d="M12 28l2-6L24 12l4 4-10 10z" fill="#f2c230" stroke="{OUTLINE}" stroke-width="2" '
                     'stroke-linejoin="round"/>'),
    "clone": svg(f'<rect x="3" y="3" width="17" height="19" rx="2" fill="#e8ebef" stroke="{OUTLINE}" '
                 f'stroke-width="2"/><rect x="12" y="10" width="17" height="19" rx="2" fill="#ffffff" '
                 f'stroke="{OUTLINE}" stroke-width="2"/><path d="M20.5 15v9M16 19.5h9" stroke="#2e9e44" '
                 'stroke-width="2.5"/>'),
    "delete": disc("#d93a32", f'<path d="M9 16h14" {WHITE}/>'),
    "backup": svg(f'<rect x="4" y="4" width="24" height="24" rx="3" fill="#2f7bd8" stroke="{OUTLINE}" '
                  'stroke-width="2"/><rect x="9" y="4" width="14" height="9" fill="#ffffff" stroke="#1d2430" '
                  'stroke-width="2"/><rect x="9" y="18" width="14" height="10" fill="#e8ebef" stroke="#1d2430" '
                  'stroke-width="2"/>'),
    "restore": svg(f'<path d="M6 16a10 10 0 1 0 3-7" stroke="{OUTLINE}" stroke-width="5" fill="none" '
                   'stroke-linecap="round"/><path d="M6 16a10 10 0 1 0 3-7" stroke="#2e9e44" stroke-width="2.6" '
                   f'fill="none" stroke-linecap="round"/><path d="M3 5l7 1-1 7z" fill="#2e9e44" stroke="{OUTLINE}" '
                   'stroke-width="1.5" stroke-linejoin="round"/>'),
    "browser": disc("#2f7bd8", '<circle cx="16" cy="16" r="8" fill="none" stroke="#fff" stroke-width="2.2"/>'
                    '<path d="M8 16h16M16 8c-4 5-4 11 0 16M16 8c4 5 4 11 0 16" stroke="#fff" stroke-width="2" '
                    'fill="none"/>'),
    "report": svg(f'<rect x="5" y="3" width="22" height="26" rx="2" fill="#ffffff" stroke="{OUTLINE}" '
                  'stroke-width="2"/><path d="M10 23v-5M15 23v-9M20 23v-7" stroke="#2f7bd8" stroke-width="3"/>'),
    "preferences": svg(f'<circle cx="16" cy="16" r="9" fill="#9aa0a8" stroke="{OUTLINE}" stroke-width="2"/>'
                       f'<path d="M16 2v6M16 24v6M2 16h6M24 16h6M6 6l4 4M22 22l4 4M26 6l-4 4M10 22l-4 4" '
                       f'stroke="{OUTLINE}" stroke-width="3.5"/><circle cx="16" cy="16" r="3.5" fill="#ffffff" '
                       f'stroke="{OUTLINE}" stroke-width="2"/>'),
    "exit": svg(f'<rect x="4" y="4" width="14" height="24" fill="#e8ebef" stroke="{OUTLINE}" stroke-width="2"/>'
                f'<path d="M14 16h14M23 11l5 5-5 5" stroke="#d93a32" stroke-width="3" fill="none" '
                'stroke-linecap="round" stroke-linejoin="round"/>'),
    "maintenance": svg(f'<rect x="3" y="5" width="26" height="23" rx="2" fill="#ffffff" stroke="{OUTLINE}" '
                       'stroke-width="2"/><rect x="3" y="5" width="26" height="6" fill="#2d3f8f"/><path '
                       'd="M8 16h6v4H8zM17 16h7v4h-7z" fill="#2d3f8f"/>'),
    "failures": disc("#d93a32", '<path d="M16 8v10" stroke="#fff" stroke-width="3.5" stroke-linecap="round"/>'
                     '<circle cx="16" cy="23" r="2" fill="#fff"/>'),
    # The program's own icon: a lark's head over a watch-tower disc.
    "wardlark": svg(f'<circle cx="16" cy="16" r="14" fill="#2f7bd8" stroke="{OUTLINE}" stroke-width="2"/>'
                    '<path d="M9 21c0-6 4-10 9-10 3 0 5 2 5 4l5 1-5 2c-1 4-5 6-10 6z" fill="#f2c230" '
                    f'stroke="{OUTLINE}" stroke-width="1.6" stroke-linejoin="round"/><circle cx="19" cy="15" '
                    'r="1.5" fill="#1d2430"/>'),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, text in sorted(ICONS.items()):
        with open(os.path.join(OUT, name + ".svg"), "w") as f:
            f.write(text)
    with open(os.path.join(OUT, "icons.qrc"), "w") as f:
        f.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/icons">\n')
        for name in sorted(ICONS):
            f.write(f'    <file>{name}.svg</file>\n')
        f.write('</qresource>\n</RCC>\n')


if __name__ == "__main__":
    main()
