#!/usr/bin/env python3
"""Pictures of the boot menu and the Configuration Editor for README.

Runs the built program on a fresh copy of the demo boot drive (demo/C) with
the headless console, takes the screen pictures it writes (DOS_SCREEN: the
text of every row and the attribute byte of every cell) and draws them as
SVG, cell by cell in the sixteen colours of the text screen.

    docs/pictures/make_pictures.py [PROGRAM [DIRECTORY]]
    docs/pictures/make_pictures.py --check PROGRAM DIRECTORY

PROGRAM defaults to build/quorven, DIRECTORY to docs/pictures. --check makes
the pictures in a temporary directory and fails when they differ from those
in DIRECTORY (run the script without --check to make them again).
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# The screens: file name, the program's parameters, the keys it is given.
# Each picture is the first one the run writes: the screen as it waits for
# its first key.
SCREENS = [
    ("boot-menu.svg", ["/A=C:\\CONFIG"], "Esc"),
    ("editor.svg", ["/D", "/A=C:\\CONFIG"], "Esc"),
]

# The text screen's colours (attribute nibbles 0 to 15).
PALETTE = [
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
]
CELL_WIDTH = 9
CELL_HEIGHT = 18
FONT_SIZE = 15
# Block elements are drawn as the parts of the cell they fill (x, y, width,
# height in cell fractions), so that they join as on the screen.
BLOCKS = {
    "\u2580": (0, 0, 1, 0.5),  # upper half
    "\u2584": (0, 0.5, 1, 0.5),  # lower half
    "\u2588": (0, 0, 1, 1),  # full block
    "\u258c": (0, 0, 0.5, 1),  # left half
    "\u2590": (0.5, 0, 0.5, 1),  # right half
}
# The demo files all get this time (UTC), so the pictures do not change
# with the checkout; the list then keeps its order by name.
FIXED_TIME = 1704110400  # 2024-01-01 12:00


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def take_picture(program, work, parameters, keys):
    """The first screen picture of a run: rows of text, rows of attributes."""
    drive = os.path.join(work, "C")
    shots = os.path.join(work, "shots")
    shutil.rmtree(drive, ignore_errors=True)
    shutil.rmtree(shots, ignore_errors=True)
    shutil.copytree(os.path.join(SOURCE, "demo", "C"), drive)
    os.mkdir(shots)
    for root, dirs, files in os.walk(drive):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (FIXED_TIME, FIXED_TIME))
    environment = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": work,
        "XDG_DATA_HOME": work,
        "TZ": "UTC",
        "DOS_DRIVE_C": drive,
        "DOS_KEYS": keys,
        "DOS_SCREEN": shots,
        "ASAN_OPTIONS": "detect_leaks=0",
    }
    run = subprocess.run([program] + parameters, env=environment, cwd=work,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    if run.returncode != 0:
        sys.exit("make_pictures.py: %s %s ended with %d:\n%s" %
                 (program, " ".join(parameters), run.returncode,
                  run.stderr.decode(errors="replace")))
    with open(os.path.join(shots, "0001.txt"), encoding="utf-8") as f:
        rows = f.read().split("\n")
    with open(os.path.join(shots, "0001.attr"), encoding="ascii") as f:
        attributes = [bytes.fromhex(line) for line in f.read().split("\n") if line]
    return rows[:len(attributes)], attributes


def svg(rows, attributes):
    columns = max(len(a) for a in attributes)
    width, height = columns * CELL_WIDTH, len(attributes) * CELL_HEIGHT
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'viewBox="0 0 %d %d" font-family="DejaVu Sans Mono, Consolas, monospace" '
           'font-size="%d">' % (width, height, width, height, FONT_SIZE)]
    shapes = []
    texts = []
    for y, (text, attrs) in enumerate(zip(rows, attributes)):
        top = y * CELL_HEIGHT
        # Backgrounds: one rectangle for each run of a colour.
        x = 0
        while x < len(attrs):
            colour = (attrs[x] >> 4) & 7
            end = x
            while end < len(attrs) and (attrs[end] >> 4) & 7 == colour:
                end += 1
            shapes.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>' %
                          (x * CELL_WIDTH, top, (end - x) * CELL_WIDTH, CELL_HEIGHT,
                           PALETTE[colour]))
            x = end
        # Characters: block elements as rectangles, the others as text, one
        # text element for each word of one colour.
        run = []
        for x, attribute in enumerate(attrs):
            char = text[x] if x < len(text) else " "
            colour = PALETTE[attribute & 15]
            if char in BLOCKS:
                bx, by, bw, bh = BLOCKS[char]
                shapes.append('<rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>' %
                              ((x + bx) * CELL_WIDTH, top + by * CELL_HEIGHT, bw * CELL_WIDTH,
                               bh * CELL_HEIGHT, colour))
                char = " "
            # A word ends at a blank cell, a block or another colour.
            if run and (char == " " or run[-1][2] != colour or run[-1][0] != x - 1):
                texts.append((y, run))
                run = []
            if char != " ":
                run.append((x, char, colour))
        if run:
            texts.append((y, run))
    out.extend(shapes)
    baseline = CELL_HEIGHT - (CELL_HEIGHT - FONT_SIZE) // 2 - 3
    # Each word is stretched to its cells, whatever the font's advance.
    for y, run in texts:
        out.append('<text x="%d" y="%d" fill="%s" textLength="%d" lengthAdjust="spacingAndGlyphs">'
                   '%s</text>' % (run[0][0] * CELL_WIDTH, y * CELL_HEIGHT + baseline, run[0][2],
                                  len(run) * CELL_WIDTH, escape("".join(c for _, c, _ in run))))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def make(program, directory):
    with tempfile.TemporaryDirectory(prefix="quorven-pictures.") as work:
        # A private copy: the program keeps its settings in its own file.
        copy = os.path.join(work, "QUORVEN")
        shutil.copy2(program, copy)
        for name, parameters, keys in SCREENS:
            rows, attributes = take_picture(copy, work, parameters, keys)
            with open(os.path.join(directory, name), "w", encoding="utf-8") as f:
                f.write(svg(rows, attributes))


def main(arguments):
    check = bool(arguments) and arguments[0] == "--check"
    if check:
        arguments = arguments[1:]
    program = os.path.abspath(arguments[0] if arguments else os.path.join(SOURCE, "build", "quorven"))
    directory = arguments[1] if len(arguments) > 1 else HERE
    if not check:
        make(program, directory)
        return 0
    with tempfile.TemporaryDirectory(prefix="quorven-pictures-check.") as fresh:
        make(program, fresh)
        stale = []
        for name, _, _ in SCREENS:
            committed = os.path.join(directory, name)
            with open(os.path.join(fresh, name), encoding="utf-8") as f:
                made = f.read()
            try:
                with open(committed, encoding="utf-8") as f:
                    same = f.read() == made
            except OSError:
                same = False
            if not same:
                stale.append(committed)
        if stale:
            print("make_pictures.py: not what the program draws today: %s\n"
                  "make them again with docs/pictures/make_pictures.py" % ", ".join(stale))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
