#!/usr/bin/env python3
"""Writes a program's manual page: prose written by hand (a sections file)
merged with what the program's --help texts say.

The COMMANDS section lists every command `PROGRAM --help` lists with what
`PROGRAM COMMAND --help` prints (nested commands too), and OPTIONS the
program's own options, so that part cannot say something else than the
program. The prose is checked against the same help: a command line in it
(`snav ...`, or `plan check ...` without the program's name) must name
commands that exist and options those commands take, with a value they
accept; any other --option must be one of the program's;
the terms of JSON OUTPUT must name every command and only those, and EXIT
STATUS every status the help names. A mismatch stops the build.

usage: make_manpage.py PROGRAM NAME SUMMARY SECTIONS OUTPUT [VERSION]
  OUTPUT ending in .gz is compressed (no name, no time stamp: reproducible)

The sections file, in a plain markup:
  = TITLE             a section (.SH); COMMANDS and OPTIONS get the help's
                      entries after their prose
  == Title            a subsection (.SS)
  text                a paragraph, up to a blank line
  - text              a list item; its further lines indented by two spaces
  : term              an entry (.TP), its text on the lines below, indented
                      by two spaces
      text            four spaces: an example, kept as it is written
  `code`              bold (commands, options, literal values)
  *WORD*              italic (what the user puts in)
  # comment           a line starting with '#' in column 1 is left out
"""
import gzip
import os
import re
import sys

from snav_help import Command

# CLI11's headings as a manual says them
HEADINGS = {"Positionals": "Arguments"}
OPTION = re.compile(r"(?<![\w-])--?[a-z][a-z0-9-]*")


def esc(text):
    text = (text.replace("\\", "\\e").replace("-", "\\-").replace("'", "\\(aq").replace("`", "\\(ga"))
    if text.startswith((".", "\\(aq")):
        text = "\\&" + text
    return text


def inline(text, where):
    """The markup's `code` and *WORD* in roff."""
    parts = text.split("`")
    if len(parts) % 2 == 0:
        raise SystemExit(f"{where}: a ` without its pair: {text}")
    out = []
    for i, part in enumerate(parts):
        if i % 2:
            out.append("\\fB" + esc(part) + "\\fR")
        else:
            out.append(re.sub(r"\*([A-Za-z][^*\s]*)\*", r"\\fI\1\\fR", esc(part)))
    line = "".join(out)
    return line if not line.startswith("\\fB.") else "\\&" + line


def bold_term(term):
    # options and commands bold, their value names italic
    out = []
    names, _, value = term.partition(" ")
    for word in names.replace(",", ", ").split(" ") + ([value] if value else []):
        if word.startswith("-") or word.islower() and not out:
            out.append("\\fB" + esc(word) + "\\fR")
        else:
            out.append("\\fI" + esc(word) + "\\fR")
    return " ".join(out)


def entries(lines, items):
    for term, text in items:
        lines.append(".TP")
        lines.append(bold_term(term))
        if text:
            lines.append(esc(sentence(text)))


def sentence(text):
    text = text.strip()
    if not text:
        return text
    return text[0].upper() + text[1:] + ("" if text.endswith(".") else ".")


def command_pages(command, name, lines):
    lines.append(".SS " + esc(" ".join([name, *command.words])))
    if command.description:
        lines.append(esc(sentence(" ".join(command.description))))
    lines.append(".PP")
    lines.append("\\fB" + esc(command.usage) + "\\fR")
    for title, items in command.sections:
        if title == "Options":
            # every command has it; said once under OPTIONS
            items = [i for i in items if not i[0].startswith("-h,--help")]
        if not items:
            continue
        lines.append(".PP")
        lines.append(esc(HEADINGS.get(title, title)) + ":")
        lines.append(".RS")
        entries(lines, items)
        lines.append(".RE")
    for line in command.closing:
        lines.append(".PP")
        lines.append(esc(line))
    for sub in command.subcommands.values():
        command_pages(sub, name, lines)


# ------------------------------------------------------------ the sections file

def read_sections(path):
    """[(title, [block])]; a block is (kind, payload, line number)."""
    sections = []
    block = None
    with open(path, encoding="utf-8") as f:
        numbered = list(enumerate(f.read().splitlines(), 1))
    for number, line in numbered:
        if line.startswith("#"):
            continue
        if line.startswith("= "):
            sections.append((line[2:].strip(), []))
            block = None
            continue
        if not sections:
            if line.strip():
                raise SystemExit(f"{path}:{number}: text before the first section")
            continue
        blocks = sections[-1][1]
        if not line.strip():
            block = None if block is None or block[0] != "example" else block
            if block is not None:
                block[1].append("")
            continue
        if line.startswith("    ") and (block is None or block[0] == "example"):
            if block is None:
                block = ("example", [], number)
                blocks.append(block)
            block[1].append(line[4:])
            continue
        if block is not None and block[0] == "example":
            block = None
        if line.startswith("== "):
            blocks.append(("subsection", line[3:].strip(), number))
            block = None
        elif line.startswith("- "):
            block = ("item", [line[2:]], number)
            blocks.append(block)
        elif line.startswith(": "):
            block = ("term", [line[2:].strip(), []], number)
            blocks.append(block)
        elif line.startswith("  ") and block is not None and block[0] in ("item", "term"):
            (block[1] if block[0] == "item" else block[1][1]).append(line.strip())
        elif block is not None and block[0] == "paragraph":
            block[1].append(line.strip())
        else:
            block = ("paragraph", [line.strip()], number)
            blocks.append(block)
    # an example's trailing blank lines
    for _, blocks in sections:
        for b in blocks:
            if b[0] == "example":
                while b[1] and not b[1][-1]:
                    b[1].pop()
    return sections


def render_blocks(blocks, where, lines):
    for kind, payload, number in blocks:
        at = f"{where}:{number}"
        if kind == "paragraph":
            lines += [".PP", inline(" ".join(payload), at)]
        elif kind == "subsection":
            lines.append(".SS " + esc(payload))
        elif kind == "item":
            lines += [".IP \\(bu 2", inline(" ".join(payload), at)]
        elif kind == "term":
            lines += [".TP", inline(payload[0], at)]
            if payload[1]:
                lines.append(inline(" ".join(payload[1]), at))
        elif kind == "example":
            lines += [".PP", ".RS 4", ".nf"]
            lines += [esc(line) if line else "" for line in payload]
            lines += [".fi", ".RE"]


def texts(blocks):
    """Every text of the blocks with its line number: (text, line, is_example)."""
    for kind, payload, number in blocks:
        if kind == "paragraph" or kind == "item":
            yield " ".join(payload), number, False
        elif kind == "term":
            yield payload[0], number, False
            yield " ".join(payload[1]), number, False
        elif kind == "example":
            for offset, line in enumerate(payload):
                yield line, number + offset, True


# --------------------------------------------------------------- prose checks

def check_command_line(root, words, at, problems):
    """words after the program's name: commands, then options each command takes."""
    node = root
    i = 0
    while i < len(words):
        word = words[i]
        if word.startswith("-"):
            name, eq, value = word.partition("=")
            if name not in node.options and name not in root.options:
                problems.append(f"{at}: {' '.join([root.name, *node.words])} has no option {name}")
                i += 1
                continue
            owner = node if name in node.options else root
            if owner.options[name] and not eq and i + 1 < len(words):
                value = words[i + 1]
                i += 1
            allowed = owner.values(name) if value else []
            if allowed and value not in allowed:
                problems.append(f"{at}: {name} takes {'|'.join(allowed)}, not {value}")
        elif node.subcommands:
            if not re.fullmatch(r"[a-z][a-z0-9-]*", word):
                # a placeholder (COMMAND): no command to check the rest against
                return
            if word not in node.subcommands:
                problems.append(f"{at}: {' '.join([root.name, *node.words])} has no command {word}")
                return
            node = node.subcommands[word]
        i += 1


def check_prose(root, sections, where):
    """Command lines (in examples and `code`, also a command named without
    the program's name) by check_command_line; an option named in the text
    or alone in `code` must be one of the program's. Other programs'
    command lines are not looked at."""
    problems = []
    every_option = {name for command in root.walk() for name in command.options}
    line = re.compile(rf"(?:^|[$|;&(]\s*)(?:sudo\s+)?{re.escape(root.name)}((?:\s+[^\s|;&)]+)*)")
    for title, blocks in sections:
        for text, number, example in texts(blocks):
            at = f"{where}:{number}"
            pieces = text.split("`")
            spans = [text] if example else pieces[1::2]
            for span in spans:
                for m in line.finditer(span):
                    check_command_line(root, m.group(1).split(), at, problems)
                # a command named without the program's name: `plan check`
                if not example and span.split() and span.split()[0] in root.subcommands:
                    check_command_line(root, span.split(), at, problems)
            if example:
                continue
            named = " ".join(pieces[0::2] + [span for span in spans if span.startswith("-")])
            for option in OPTION.findall(re.sub(r"\w+://\S*", "", named)):
                if option not in every_option:
                    problems.append(f"{at}: {option} is no option of {root.name}")
    return problems


def command_names(root):
    return {" ".join(c.words) for c in root.walk() if c is not root and not c.subcommands}


def check_terms(root, sections, where):
    """JSON OUTPUT names every command and only those; EXIT STATUS every
    status the help's closing lines name."""
    problems = []
    named = {}
    for title, blocks in sections:
        terms = [(payload[0], number) for kind, payload, number in blocks if kind == "term"]
        if title == "JSON OUTPUT":
            for term, number in terms:
                for part in term.replace("`", "").split(","):
                    words = []
                    for word in part.split():
                        if not re.fullmatch(r"[a-z][a-z0-9-]*", word):
                            break
                        words.append(word)
                    name = " ".join(words)
                    if name not in command_names(root):
                        problems.append(f"{where}:{number}: JSON OUTPUT: no command {name!r}")
                    named[name] = number
        if title == "EXIT STATUS":
            statuses = {term.strip("`") for term, _ in terms}
            listed = re.search(r"Exit status: (.*?)\.", " ".join(root.closing))
            for status in re.findall(r"(\d+) ", listed.group(1)) if listed else []:
                if status not in statuses:
                    problems.append(f"{where}: EXIT STATUS lacks {status}, which the help names")
    if any(title == "JSON OUTPUT" for title, _ in sections):
        for name in sorted(command_names(root) - set(named)):
            problems.append(f"{where}: JSON OUTPUT says nothing of {name}")
    return problems


# ------------------------------------------------------------------- the page

def manpage(program, name, summary, sections_path, version):
    root = Command(program, [], name)
    sections = read_sections(sections_path)
    where = os.path.basename(sections_path)
    problems = check_prose(root, sections, where) + check_terms(root, sections, where)
    if problems:
        raise SystemExit("the manual's prose does not match the program:\n  " + "\n  ".join(problems))
    lines = [
        f'.TH "{name.upper()}" "1" "" "{esc(name)} {esc(version)}" "User Commands"',
        # option names and capabilities stay whole, so that a search finds them
        ".nh",
        ".ad l",
        ".SH NAME",
        f"{esc(name)} \\- {esc(summary)}",
    ]
    for title, blocks in sections:
        lines.append(".SH " + esc(title))
        render_blocks(blocks, where, lines)
        if title == "OPTIONS":
            entries(lines, root.items("Options"))
        if title == "COMMANDS":
            for sub in root.subcommands.values():
                command_pages(sub, name, lines)
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) < 6:
        raise SystemExit(__doc__)
    program, name, summary, sections, output = sys.argv[1:6]
    version = sys.argv[6] if len(sys.argv) > 6 else ""
    text = manpage(program, name, summary, sections, version).encode("utf-8")
    if output.endswith(".gz"):
        with open(output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as z:
            z.write(text)
    else:
        with open(output, "wb") as f:
            f.write(text)


if __name__ == "__main__":
    main()
