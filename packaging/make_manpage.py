#!/usr/bin/env python3
"""Writes a program's manual page from its own --help texts.

The page is made from what `PROGRAM --help` prints and, for every command it
lists, what `PROGRAM COMMAND --help` prints (nested commands too), so the
manual cannot say something else than the program.

usage: make_manpage.py PROGRAM NAME SUMMARY OUTPUT [VERSION]
  OUTPUT ending in .gz is compressed (no name, no time stamp: reproducible)
"""
import gzip
import os
import re
import subprocess
import sys

# CLI11 starts an entry's text in column 30, or on the next line when the
# term does not fit.
TEXT_COLUMN = 30


def run_help(program, words):
    env = dict(os.environ, LC_ALL="C.UTF-8", COLUMNS="100")
    done = subprocess.run([program, *words, "--help"], capture_output=True, text=True, env=env, check=False)
    if done.returncode != 0:
        raise SystemExit(f"{program} {' '.join(words)} --help: exit {done.returncode}: {done.stderr}")
    return done.stdout


def parse(text):
    """description, usage, [(section, [(term, text)])], closing lines"""
    description, usage, sections, closing = [], "", [], []
    current = None
    for line in text.splitlines():
        if line.startswith("Usage: "):
            usage = line[len("Usage: "):].strip()
            current = None
            continue
        if not usage:
            if line.strip():
                description.append(line.strip())
            continue
        if re.match(r"^[A-Z][A-Za-z ]*:$", line):
            current = (line[:-1], [])
            sections.append(current)
            continue
        if not line.strip():
            current = None
            continue
        if current is not None and line.startswith("  "):
            if line.startswith("    ") and current[1]:
                # CLI11 puts a long term's text on the next, deeper line
                term, old = current[1][-1]
                current[1][-1] = (term, (old + " " + line.strip()).strip())
                continue
            if len(line) > TEXT_COLUMN and line[TEXT_COLUMN - 1] == " ":
                current[1].append((line[:TEXT_COLUMN].strip(), line[TEXT_COLUMN:].strip()))
            else:
                current[1].append((line.strip(), ""))
            continue
        closing.append(line.strip())
    return description, usage, sections, closing


def esc(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def bold_term(term):
    # options and commands bold, their value names italic
    words = term.split(" ")
    out = []
    for word in words:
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
            lines.append(esc(text))


def sub_commands(sections):
    for title, items in sections:
        if title == "Subcommands":
            return [term.split()[0] for term, _ in items]
    return []


def command_pages(program, name, words, lines):
    desc, usage, sections, closing = parse(run_help(program, words))
    lines.append(".SS " + esc(" ".join([name, *words])))
    if desc:
        lines.append(esc(" ".join(desc)))
    lines.append(".PP")
    lines.append("\\fB" + esc(usage) + "\\fR")
    for title, items in sections:
        if title == "Options":
            # every command has these two; said once under OPTIONS
            items = [i for i in items if not i[0].startswith("-h,--help")]
        if not items:
            continue
        lines.append(".PP")
        lines.append(esc(title) + ":")
        lines.append(".RS")
        entries(lines, items)
        lines.append(".RE")
    for line in closing:
        lines.append(".PP")
        lines.append(esc(line))
    for sub in sub_commands(sections):
        command_pages(program, name, [*words, sub], lines)


def manpage(program, name, summary, version):
    desc, usage, sections, closing = parse(run_help(program, []))
    title = name.upper()
    lines = [
        f'.TH "{title}" "1" "" "{esc(name)} {esc(version)}" "User Commands"',
        ".SH NAME",
        f"{esc(name)} \\- {esc(summary)}",
        ".SH SYNOPSIS",
        "\\fB" + esc(usage) + "\\fR",
        ".SH DESCRIPTION",
        esc(" ".join(desc)),
    ]
    for line in closing:
        lines.append(".PP")
        lines.append(esc(line))
    commands = []
    for title_, items in sections:
        if title_ == "Subcommands":
            commands = items
            continue
        lines.append(".SH " + esc(title_.upper()))
        entries(lines, items)
    if commands:
        lines.append(".SH COMMANDS")
        entries(lines, commands)
        for term, _ in commands:
            command_pages(program, name, [term.split()[0]], lines)
    return "\n".join(lines) + "\n"


def main():
    program, name, summary, output = sys.argv[1:5]
    version = sys.argv[5] if len(sys.argv) > 5 else ""
    text = manpage(program, name, summary, version).encode("utf-8")
    if output.endswith(".gz"):
        with open(output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as z:
            z.write(text)
    else:
        with open(output, "wb") as f:
            f.write(text)


if __name__ == "__main__":
    main()
