#!/usr/bin/env python3
"""The mutations scripts/mutation-run.sh applies, one a line of C or C++.

  mutations.py list [-n PER_FILE] [-r REVISION] FILE...
      one JSON record a mutation: {"file", "line", "kind", "what", "text"},
      "text" being the mutated line; up to PER_FILE a file, spread over the
      file and over the kinds, first of each file, then second...
  mutations.py apply TREE RECORD
      writes the mutated line of RECORD into TREE's copy of the file

Kinds:
  flip      one comparison or logical operator of a condition turned over
            (== !=, < >=, > <=, && ||), any of the line's, not only the first
  negation  a "!" dropped
  operand   the second operand of a && or || dropped
  constant  an integer literal moved by one
  return    a returned true/false turned over, a returned number moved by one
  flag      one FLAG of "A | FLAG" (or "FLAG | A") dropped
  delete    a statement that stands on its own line deleted
  swap      the two arguments of a call of two plain ones swapped
  branch    the condition of an if, whole on its line, made false
  mask      a permission bit (S_IROTH...) replaced by its neighbour: the
            next of read, write and search, or the same bit of the next
            class (owner, group, others)
"""
import json
import re
import subprocess
import sys

CONDITION = re.compile(r"\b(if|while|for)\s*\(|\breturn\b|\?|&&|\|\|")
FLIPS = {"==": "!=", "!=": "==", "<": ">=", ">=": "<", ">": "<=", "<=": ">", "&&": "||", "||": "&&"}
OPERATOR = re.compile(r"==|!=|<=|>=|&&|\|\||(?<=\s)<(?=\s)|(?<=\s)>(?=\s)")
FLAG = re.compile(r"\s*\|\s*([A-Z][A-Z0-9_]{2,})\b|\b([A-Z][A-Z0-9_]{2,})\s*\|\s*")
ZERO_FLAGS = {"O_RDONLY"}
NUMBER = re.compile(r"(?<![\w.])(\d+)(?![\w.'])")
CALL_OF_TWO = re.compile(r"\b(\w+)\(\s*([\w.:>-]+?)\s*,\s*([\w.:>-]+?)\s*\)")
BITS = ["S_IRUSR", "S_IWUSR", "S_IXUSR", "S_IRGRP", "S_IWGRP", "S_IXGRP",
        "S_IROTH", "S_IWOTH", "S_IXOTH"]
BIT = re.compile(r"\b(S_I[RWX](USR|GRP|OTH))\b")
DECLARATION = re.compile(
    r"^\s*((const|static|constexpr|mutable)\s+)*\w+(::\w+)*(<[^;=]*>)?[\s*&]+\w+\s*(=|\{|\(|;|\[)")


def code_spans(line):
    """(start, end) of the parts of `line` outside strings, characters and
    a trailing // comment."""
    spans, start, i, quote = [], 0, 0, None
    while i < len(line):
        c = line[i]
        if quote:
            if c == "\\":
                i += 2
                continue
            if c == quote:
                quote, start = None, i + 1
        elif c in "\"'":
            spans.append((start, i))
            quote = c
        elif line.startswith("//", i):
            spans.append((start, i))
            return spans
        i += 1
    if not quote:
        spans.append((start, len(line)))
    return spans


def in_code(spans, at, length=1):
    return any(s <= at and at + length <= e for s, e in spans)


def operand_end(line, at):
    """Where the operand that starts at `at` ends: at the next && or || of
    the same depth, or at the bracket that closes its group."""
    depth, i = 0, at
    while i < len(line):
        c = line[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return i
            depth -= 1
        elif depth == 0 and (line.startswith("&&", i) or line.startswith("||", i)):
            return i
        elif depth == 0 and c in ";,?:":
            return i
        i += 1
    return None


def mutations_of(lines):
    out = []
    previous = ""
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if not stripped or stripped.startswith(("//", "#", "*", "/*")):
            continue
        spans = code_spans(line)

        def add(kind, what, text):
            if text != line:
                out.append({"line": number, "kind": kind, "what": what, "text": text})

        if CONDITION.search(line):
            for m in OPERATOR.finditer(line):
                if in_code(spans, m.start(), len(m.group())):
                    op = m.group()
                    add("flip", f"{op} -> {FLIPS[op]}",
                        line[: m.start()] + FLIPS[op] + line[m.end():])
            for m in re.finditer(r"!(?!=)", line):
                if in_code(spans, m.start()):
                    add("negation", "! dropped", line[: m.start()] + line[m.end():])
            for m in re.finditer(r"\s*(&&|\|\|)\s*", line):
                if not in_code(spans, m.start(1), 2):
                    continue
                end = operand_end(line, m.end())
                if end is not None and end > m.end():
                    rest = line[end:]
                    joint = " " if rest.startswith(("&&", "||")) else ""
                    add("operand", f"{m.group(1)} {line[m.end():end].strip()} dropped",
                        line[: m.start()] + joint + rest)
        ret = re.match(r"^(\s*return\s+)(true|false|-?\d+)(\s*;.*)$", line)
        if ret:
            value = ret.group(2)
            changed = {"true": "false", "false": "true"}.get(value, None)
            if changed is None:
                changed = str(int(value) + 1)
            add("return", f"return {value} -> {changed}", ret.group(1) + changed + ret.group(3))
        elif not re.match(r"^\s*(case\b|#|\[|template\b)", line):
            for m in NUMBER.finditer(line):
                if in_code(spans, m.start(), len(m.group())) and "[" not in line[: m.start()][-1:]:
                    value = int(m.group(1))
                    changed = value + 1 if value < 2 or number % 2 else value - 1
                    add("constant", f"{value} -> {changed}",
                        line[: m.start()] + str(changed) + line[m.end():])
                    break
        for m in FLAG.finditer(line):
            flag = m.group(1) or m.group(2)
            # O_RDONLY is 0: dropping it changes nothing.
            if in_code(spans, m.start(), len(m.group())) and flag not in ZERO_FLAGS:
                add("flag", f"{flag} dropped", line[: m.start()] + line[m.end():])
                break
        for m in CALL_OF_TWO.finditer(line):
            first, second = m.group(2), m.group(3)
            if (in_code(spans, m.start(), len(m.group())) and first != second
                    and m.group(1) not in ("if", "while", "for", "switch", "return")):
                add("swap", f"{m.group(1)}({first}, {second}) -> ({second}, {first})",
                    line[: m.start(2)] + second + line[m.end(2): m.start(3)] + first
                    + line[m.end(3):])
        branch = re.match(r"^(\s*(?:\}\s*else\s+)?if\s*)\(", line)
        if branch and in_code(spans, branch.end() - 1):
            depth, close = 0, None
            for i in range(branch.end() - 1, len(line)):
                depth += {"(": 1, ")": -1}.get(line[i], 0)
                if depth == 0:
                    close = i
                    break
            if close is not None and line[branch.end():close].strip() != "false":
                add("branch", "if (...) -> if (false)",
                    line[: branch.end()] + "false" + line[close:])
        for m in BIT.finditer(line):
            if in_code(spans, m.start(), len(m.group())):
                at = BITS.index(m.group(1))
                for other in {BITS[at - at % 3 + (at + 1) % 3], BITS[(at + 3) % 9]}:
                    add("mask", f"{m.group(1)} -> {other}",
                        line[: m.start()] + other + line[m.end():])
        # A statement alone on its line, after one that ended: deleting it
        # builds, unless it declares a name used later.
        ends = previous.rstrip().endswith((";", "{", "}")) or not previous.strip()
        if (ends and stripped.endswith(";") and not stripped.startswith(("return", "}", "case"))
                and not DECLARATION.match(line)):
            if not re.match(r"^\s*(using|namespace|struct|class|enum|typedef|extern|static_assert)\b",
                            line):
                add("delete", "statement deleted", "")
        previous = line
    return out


def spread(candidates, most):
    """Up to `most` of the candidates, over the file and over the kinds."""
    if len(candidates) <= most:
        return candidates
    by_kind = {}
    for c in candidates:
        by_kind.setdefault(c["kind"], []).append(c)
    chosen = []
    share = max(1, most // len(by_kind))
    for kind, items in sorted(by_kind.items()):
        step = max(1, len(items) / share)
        chosen += [items[int(k * step)] for k in range(min(share, len(items)))]
    rest = [c for c in candidates if c not in chosen]
    step = max(1.0, len(rest) / max(1, most - len(chosen)))
    chosen += [rest[int(k * step)] for k in range(min(len(rest), most - len(chosen)))]
    return sorted(chosen[:most], key=lambda c: c["line"])


def main(argv):
    if len(argv) >= 2 and argv[1] == "apply":
        tree, record = argv[2], json.loads(argv[3])
        path = f"{tree}/{record['file']}"
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            lines = f.read().split("\n")
        lines[record["line"] - 1] = record["text"]
        with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write("\n".join(lines))
        return 0
    if len(argv) < 3 or argv[1] != "list":
        print(__doc__, file=sys.stderr)
        return 64
    args, most, revision = argv[2:], 10, "HEAD"
    while args and args[0] in ("-n", "-r"):
        if args[0] == "-n":
            most = int(args[1])
        else:
            revision = args[1]
        args = args[2:]
    per_file = []
    for path in args:
        text = subprocess.run(["git", "show", f"{revision}:{path}"], check=True,
                              capture_output=True).stdout.decode("utf-8", "surrogateescape")
        chosen = spread(mutations_of(text.split("\n")), most)
        per_file.append([dict(c, file=path) for c in chosen])
    for rank in range(max((len(p) for p in per_file), default=0)):
        for chosen in per_file:
            if rank < len(chosen):
                print(json.dumps(chosen[rank], ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
