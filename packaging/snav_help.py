"""What a program's --help says, read into commands, options and arguments,
for the manual page and the shells' completion (make_manpage.py,
make_completions.py). The program (snav or setup-navigator) is run only with
--help, which starts no search and touches no network."""
import os
import re
import subprocess

# CLI11 starts an entry's text in column 30, or on the next line when the
# term does not fit.
TEXT_COLUMN = 30


def run_help(program, words, extra=()):
    env = dict(os.environ, LC_ALL="C.UTF-8", COLUMNS="100")
    return subprocess.run([program, *words, *extra, "--help"], capture_output=True, text=True, env=env, check=False)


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


class Command:
    """One command's help: its options (name -> value name, "" for a flag),
    arguments in the usage's order and subcommands, read at once."""

    def __init__(self, program, words, name=None):
        self.program = program
        self.name = name or os.path.basename(program)
        self.words = words
        done = run_help(program, words)
        if done.returncode != 0:
            raise SystemExit(f"{program} {' '.join(words)} --help: exit {done.returncode}: {done.stderr}")
        self.description, self.usage, self.sections, self.closing = parse(done.stdout)
        self.options = {}
        self.texts = {}
        self.option_entries = []  # ([-v, --verbose], value name, text)
        for term, text in self.items("Options"):
            names, _, value = term.partition(" ")
            self.option_entries.append((names.split(","), value, text))
            for option in names.split(","):
                self.options[option] = value
                self.texts[option] = text
        self.subcommands = {}
        for term, _ in self.items("Subcommands"):
            sub = term.split()[0]
            self.subcommands[sub] = Command(program, [*words, sub], self.name)
        # "FILE DEVICE..." of "snav upgrade [OPTIONS] FILE DEVICE...": (name, repeats, optional)
        self.arguments = []
        for word in self.usage.split()[1 + len(words):]:
            if word in ("[OPTIONS]", "SUBCOMMAND", "[SUBCOMMAND]"):
                continue
            optional = word.startswith("[")
            word = word.strip("[]")
            self.arguments.append((word.rstrip("."), word.endswith("..."), optional))

    def items(self, title):
        return next((items for t, items in self.sections if t == title), [])

    def walk(self):
        yield self
        for sub in self.subcommands.values():
            yield from sub.walk()

    def values(self, option):
        """The words an option's value may be, [] for any: as the help names
        them (native|onvif, 1-4), else as the parser names them when it
        refuses a value ("'@' is not one of 0|1|2")."""
        kind = self.options.get(option, "")
        if "|" in kind or re.fullmatch(r"[a-z]+", kind):
            return kind.split("|")
        if re.fullmatch(r"\d+-\d+", kind):
            low, high = map(int, kind.split("-"))
            return [str(n) for n in range(low, high + 1)]
        if not kind:
            return []
        refused = run_help(self.program, self.words, (option, "@")).stderr
        m = re.search(r"'@' is not one of (\S+)$", refused, re.M)
        return m.group(1).split("|") if m else []
