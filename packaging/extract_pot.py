#!/usr/bin/env python3
"""Extracts the translation template (.pot) of the "i18n" catalogue.

Texts come from the C++ sources (the translating calls below) and from the XRC
dialogs (through wxrc, which lists what the resource loader translates).

usage: extract_pot.py SOURCE_DIR OUTPUT.pot [VERSION]
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

# The calls whose text argument is a message identifier of the catalogue.
KEYWORDS = ("_", "Tr", "TrLater", "wxTRANSLATE", "wxGetTranslation", "wxPLURAL:1,2")


def tool(name):
    path = shutil.which(name)
    if not path:
        raise SystemExit(f"extract_pot: {name} is missing (scripts/setup installs it)")
    return path


def at_xrc_lines(listing):
    """wxrc's list, each text on the line of the XRC it comes from (xgettext
    ignores #line), so the template points at the right line."""
    lines = [""]
    target = 1
    for line in listing.splitlines():
        if line.startswith("#line "):
            target = int(line.split()[1])
            continue
        while len(lines) < target:
            lines.append("")
        lines[target - 1] += line
    return "\n".join(lines) + "\n"


def main():
    source, output = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    version = sys.argv[3] if len(sys.argv) > 3 else ""
    wxrc, xgettext = tool("wxrc"), tool("xgettext")
    code = sorted(
        os.path.relpath(p, source)
        for pattern in ("src/**/*.cpp", "src/**/*.h")
        for p in glob.glob(os.path.join(source, pattern), recursive=True))
    xrc = sorted(os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "resources", "*.xrc")))
    with tempfile.TemporaryDirectory() as scratch:
        # wxrc's list sits beside the XRC's own name, so that the template
        # names resources/_zn4.xrc (the list's lines) as the place of a text.
        listed = []
        for name in xrc:
            strings = os.path.join(scratch, name)
            os.makedirs(os.path.dirname(strings), exist_ok=True)
            text = subprocess.run([wxrc, "--gettext", name], cwd=source, check=True, capture_output=True,
                                  text=True).stdout
            with open(strings, "w", encoding="utf-8") as f:
                f.write(at_xrc_lines(text))
            listed.append(name)
        command = [xgettext, "--language=C++", "--from-code=UTF-8", "--add-comments=TRANSLATORS:",
                   "--package-name=setup-navigator", f"--package-version={version}",
                   "--msgid-bugs-address=maintainers@setup-navigator.example.org",
                   "--directory", scratch, "--directory", source, "-o", output]
        command += [f"--keyword={k}" for k in KEYWORDS]
        # the XRC names resolve in scratch (their lists), the code in source;
        # the scratch folder holds nothing else
        subprocess.run(command + code + listed, check=True, cwd=scratch)


if __name__ == "__main__":
    main()
