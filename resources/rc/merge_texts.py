#!/usr/bin/env python3
"""Merge lists of numbered texts into resources/strings.rc.

Each list is a tab-separated file, one text a line:

    NUMBER <TAB> TEXT <TAB> WHERE [<TAB> CONFLICT]

TEXT writes a backslash as "\\\\", a tab as "\\t" and a line break as "\\n"; WHERE says where the
text was found and only appears in reports. Texts that several lists (or lines) give the same
number must agree; where they do not, the number must have its wording settled in CHOSEN below,
otherwise the merge stops and lists the candidates.

Not run by the build: run it by hand and review the result.

    resources/rc/merge_texts.py -o resources/strings.rc LIST.tsv...
"""

import argparse
import re
import sys

# Numbers whose wordings disagree between sources, with the wording that stands.
CHOSEN = {
    # The settings-file lookup keeps the blanks (it cuts the name at 15 characters); the
    # configuration message removes them before showing the name.
    8: "zelpa5.inf    ",
    # The field-type texts carry the length parameter; lists of type names show them without.
    3010: "Character     $",
    3011: "Number        $",
    3015: "National      $",
    3020: "Short number  $",
}

HEADER = """\
# The string table: numbered texts of the program, in Windows-1252 once compiled. A text may
# hold "$" for its one parameter and "//" for a line break in a message. Menu lines end in
# their command number; an accelerator follows a backslash ("\\\\").
"""


def unescape(text, where):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in "\\tn":
            out.append({"\\": "\\", "t": "\t", "n": "\n"}[text[i + 1]])
            i += 2
        elif c == "\\":
            raise ValueError(f"{where}: lone backslash in {text!r}")
        else:
            out.append(c)
            i += 1
    return "".join(out)


def rc_literal(text):
    out = ['"']
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\t":
            out.append("\\t")
        elif c == "\n":
            out.append("\\n")
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append(f"\\x{ord(c):02X}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def read_lists(paths):
    """{number: [(text, where), ...]} in the order found."""
    found = {}
    problems = []
    for path in paths:
        with open(path, encoding="utf-8", newline="") as f:
            for n, line in enumerate(f, 1):
                line = line.rstrip("\r\n")
                if not line.strip():
                    continue
                cols = line.split("\t")
                where = f"{path}:{n}"
                if len(cols) not in (3, 4) or not cols[0].isdigit():
                    problems.append(f"{where}: not NUMBER<TAB>TEXT<TAB>WHERE: {line!r}")
                    continue
                number = int(cols[0])
                try:
                    text = unescape(cols[1], where)
                except ValueError as e:
                    problems.append(str(e))
                    continue
                found.setdefault(number, []).append((text, f"{where} ({cols[2]})"))
    return found, problems


def settle(found):
    texts = {}
    problems = []
    conflicts = []
    for number in sorted(found):
        candidates = found[number]
        wordings = list(dict.fromkeys(t for t, _ in candidates))
        if len(wordings) == 1:
            text = wordings[0]
        elif number in CHOSEN and CHOSEN[number] in wordings:
            text = CHOSEN[number]
            conflicts.append((number, candidates, text))
        else:
            detail = "; ".join(f"{t!r} at {w}" for t, w in candidates)
            problems.append(f"text {number}: unsettled wordings: {detail}")
            continue
        if number > 0xFFFF:
            problems.append(f"text {number}: number above 65535")
            continue
        try:
            size = len(text.encode("cp1252"))
        except UnicodeEncodeError:
            problems.append(f"text {number}: {text!r} has characters outside Windows-1252")
            continue
        if size > 255:
            problems.append(f"text {number}: {size} bytes, more than 255")
            continue
        if "\0" in text:
            problems.append(f"text {number}: holds a NUL")
            continue
        texts[number] = text
    for number in CHOSEN:
        if number not in found or len(set(t for t, _ in found[number])) < 2:
            print(f"note: CHOSEN entry {number} is no longer needed", file=sys.stderr)
    return texts, conflicts, problems


def existing_names(path):
    """The row names of the file about to be rewritten, by number (the code uses them), and
    the numbers of its named rows without a text, which no list holds."""
    names, textless = {}, set()
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                m = re.match(r'(\d+)\s+([A-Z][A-Za-z0-9]*)\s*("|#|$)', line)
                if m:
                    names[int(m.group(1))] = m.group(2)
                    if m.group(3) != '"':
                        textless.add(int(m.group(1)))
    except FileNotFoundError:
        pass
    return names, textless


def write_rc(path, texts):
    names, textless = existing_names(path)
    lines = [HEADER, "STRINGTABLE\n"]
    previous_block = None
    for number in sorted(set(texts) | (textless - set(texts))):
        block = number // 100
        if previous_block is not None and block != previous_block:
            lines.append("\n")
        previous_block = block
        name = names.get(number, "")
        if number not in texts:
            lines.append(f"{number:<6}{name}\n")
            continue
        lines.append(f"{number:<6}{name + ' ' if name else ''}{rc_literal(texts[number])}\n")
    lines.append("END\n")
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.writelines(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("lists", nargs="+")
    args = parser.parse_args()

    found, problems = read_lists(args.lists)
    texts, conflicts, more = settle(found)
    problems += more
    for number, candidates, chosen in conflicts:
        print(f"conflict {number}: chose {chosen!r} from:", file=sys.stderr)
        for text, where in candidates:
            print(f"    {text!r}  {where}", file=sys.stderr)
    if problems:
        for p in problems:
            print(p, file=sys.stderr)
        return 1
    write_rc(args.output, texts)
    print(f"{len(texts)} texts written to {args.output}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
