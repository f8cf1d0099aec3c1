#!/usr/bin/env python3
"""Writes src/frame/hot_path.ld, the code every start and an activation run.

The program is linked with each function in a section of its own; the link
script that this writes puts the sections that `--version` and an
activation of a directory drive execute first and together (in the order
they first run), so that such a run maps a few dense pages of the program
file instead of a page here and there all over its code. A section that is
not listed (a new function, a renamed one) is linked as before, among the
rest: the list only needs making again when the code of these runs has
changed much, and a stale entry does no harm.

    bench/hot_path.py [BUILD_DIR]          (default: build)
    bench/hot_path.py --check [BUILD_DIR]  says how much of the code these runs
                                           execute lies outside the grouped code

Needs cc (for bench/code_trace.c, which runs the program with a breakpoint
at each function) and the link map that the build writes beside the program
(BUILD_DIR/quorven.map).
"""

import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
OUTPUT = os.path.join(SOURCE, "src", "frame", "hot_path.ld")

HEADER = """\
/* The code that every start and an activation of a directory drive execute,
 * in the order it first runs: placed first and together, so that such a run
 * maps a few dense pages of the program file. Written by bench/hot_path.py
 * from a traced run; make it again with that script when these runs have
 * changed much. Sections it does not name are linked as before. */
SECTIONS
{
  .text.hot :
  {
    *(.text.startup .text.startup.*)
"""
FOOTER = """\
  }
}
INSERT BEFORE .text;
"""


def code_sections(map_path):
    """(start, size, section, file, output section) of every code input
    section in the map."""
    sections = []
    output = None
    lines = open(map_path, encoding="utf-8", errors="replace").read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        head = re.match(r"^(\.\S+)", line)
        if head:
            output = head.group(1)
        if output in (".text", ".text.hot"):
            # A long section name stands alone, its address on the next line.
            alone = re.match(r"^ (\.\S+)\s*$", line)
            if alone and i + 1 < len(lines):
                words = lines[i + 1].split()
                if len(words) >= 3 and words[0].startswith("0x"):
                    sections.append((int(words[0], 16), int(words[1], 16), alone.group(1), words[2], output))
                    i += 2
                    continue
            full = re.match(r"^ (\.\S+)\s+(0x\S+)\s+(0x\S+)\s+(\S+)", line)
            if full:
                sections.append(
                    (int(full.group(2), 16), int(full.group(3), 16), full.group(1), full.group(4), output))
        i += 1
    return sorted(s for s in sections if s[0] > 0 and s[1] > 0)


def function_addresses(program):
    """The link-time addresses of the program's functions (its symbol table)."""
    listing = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True,
                             check=True).stdout
    return {int(words[0], 16) for words in (line.split() for line in listing.splitlines())
            if len(words) == 3 and words[1] in "tTwW"}


def reached(tracer, places, program, args, env, cwd, work):
    """The places the run reaches, in the order it first reaches them."""
    out = os.path.join(work, "reached")
    subprocess.run([tracer, out, places, program] + args, env=env, cwd=cwd, check=True)
    with open(out, encoding="ascii") as f:
        return [int(line, 16) for line in f]


def make_drive(root):
    os.makedirs(os.path.join(root, "CONFIG"))
    files = {
        "CONFIG.SYS": "FILES=30\r\nBUFFERS=20\r\n",
        "AUTOEXEC.BAT": "@ECHO OFF\r\nPATH C:\\DOS\r\n",
        "CONFIG/CWORK": "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=40\r\n",
        "CONFIG/AWORK": "@ECHO OFF\r\n:*The work configuration\r\nPATH C:\\DOS;C:\\WORK\r\n",
        "CONFIG/CGAMES": "FILES=20\r\n",
        "CONFIG/AGAMES": "@ECHO OFF\r\n:*Games\r\n",
    }
    for name, text in files.items():
        with open(os.path.join(root, name), "w", encoding="ascii", newline="") as f:
            f.write(text)


def pattern(section, file):
    """The link script's pattern for one input section."""
    if section != ".text":
        return "*(%s)" % section
    # A whole object's code (built without a section per function).
    member = re.match(r"^.*/([^/(]+\.a)\((.+)\)$", file)
    if member:
        return "*%s:%s(.text)" % (member.group(1), member.group(2))
    return "*%s(.text)" % os.path.basename(file)


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    build = os.path.abspath(args[0] if args else os.path.join(SOURCE, "build"))
    built = os.path.join(build, "quorven")
    sections = code_sections(os.path.join(build, "quorven.map"))
    if not sections:
        sys.exit("hot_path: no code sections in %s/quorven.map" % build)
    starts = [s[0] for s in sections]
    work = tempfile.mkdtemp(prefix="quorven-hot.")
    try:
        tracer = os.path.join(work, "code_trace")
        subprocess.run(["cc", "-O2", "-o", tracer, os.path.join(HERE, "code_trace.c")], check=True)
        # A breakpoint at each section and each function.
        places = os.path.join(work, "places")
        with open(places, "w", encoding="ascii") as f:
            f.writelines("%x\n" % a for a in sorted(function_addresses(built) | set(starts)))
        # The program under an upper-case and an installed lower-case name:
        # a name that is not a DOS name takes another way through the
        # naming of host paths.
        programs = [os.path.join(work, "QUORVEN"), os.path.join(work, "bin", "quorven")]
        os.makedirs(os.path.dirname(programs[1]))
        for program in programs:
            shutil.copy(built, program)
        drive = os.path.join(work, "C")
        make_drive(drive)
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items() if k not in ("DOS_KEYS", "DOS_SCREEN", "DOS_RESTART")}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"), DOS_DRIVE_C=drive)
        activation = ["/N=WORK", "/A=C:\\CONFIG"]
        # The first activation of the drive makes its backups, the second
        # replaces them (as every later one does).
        runs = ((programs[1], ["--version"], work), (programs[0], activation, work),
                (programs[1], activation, drive))
        order = []
        seen = set()
        for program, args, cwd in runs:
            for address in reached(tracer, places, program, args, env, cwd, work):
                j = bisect.bisect_right(starts, address) - 1
                if j >= 0 and address < sections[j][0] + sections[j][1] and j not in seen:
                    seen.add(j)
                    order.append(j)
    finally:
        shutil.rmtree(work)
    if check:
        outside = [sections[j] for j in order if sections[j][4] != ".text.hot"]
        print("hot path: %d functions (%d bytes) that a start and an activation run lie outside the "
              "grouped code%s" % (len(outside), sum(s[1] for s in outside),
                                  "; bench/hot_path.py writes the list anew" if outside else ""))
        return
    lines = []
    for j in order:
        _, _, section, file, _ = sections[j]
        if section.startswith(".text.startup"):
            continue
        line = "    " + pattern(section, file) + "\n"
        if line not in lines:
            lines.append(line)
    with open(OUTPUT, "w", encoding="ascii") as f:
        f.write(HEADER + "".join(lines) + FOOTER)
    print("hot_path: %d sections, %d bytes of code, in %s" %
          (len(lines), sum(sections[j][1] for j in order), os.path.relpath(OUTPUT, SOURCE)))


if __name__ == "__main__":
    main()
