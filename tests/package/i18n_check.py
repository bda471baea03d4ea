#!/usr/bin/env python3
"""Every text the program shows goes through the "i18n" catalogue.

- The template that packaging/extract_pot.py writes holds every text of the
  XRC dialogs (as the resource loader looks them up) and every literal that
  the code hands to a translating call.
- No message box, label, title or tool tip in src/ gets a bare literal; the
  few that must stay untranslated are listed in bare_literals.allow.

usage: i18n_check.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
HERE = os.path.dirname(os.path.abspath(__file__))

# XRC elements whose text the resource loader translates.
XRC_TEXTS = {"label", "title", "tooltip", "help", "message", "item", "hint", "longhelp"}
# Calls whose first argument is a catalogue identifier.
TRANSLATING = ("_", "Tr", "TrLater", "wxTRANSLATE", "wxGetTranslation")
# Calls that show their text argument(s) as they are: (name, argument positions).
SHOWING = {
    "wxMessageBox": (0, 1), "ShowMessageBox": (0, 1), "SetLabel": (0,), "SetLabelText": (0,),
    "SetTitle": (0,), "SetToolTip": (0,), "wxLogError": (0,), "wxLogWarning": (0,),
    "wxLogMessage": (0,), "SetStatusText": (0,), "AppendTextColumn": (0,), "wxBusyInfo": (0,),
}


def c_unescape(body):
    return bytes(body, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def read_pot(path):
    """msgids of a .pot file"""
    ids, current, in_id = set(), None, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("msgid "):
                current, in_id = [line[6:]], True
            elif line.startswith('"') and in_id:
                current.append(line)
            else:
                if in_id and current is not None:
                    ids.add("".join(c_unescape(part[1:-1]) for part in current))
                in_id = False
    ids.discard("")
    return ids


def xrc_text(raw):
    """What wxXmlResource looks up for a text node: '_' is the mnemonic '&'
    ('__' a plain '_'), '\\n' a line break."""
    out, i = [], 0
    while i < len(raw):
        c = raw[i]
        if c == "_":
            if raw[i + 1:i + 2] == "_":
                out.append("_")
                i += 1
            else:
                out.append("&")
        elif c == "&" and raw[i + 1:i + 2] == "&":
            out.append("&")
            i += 1
        elif c == "\\" and i + 1 < len(raw):
            nxt = raw[i + 1]
            out.append({"n": "\n", "t": "\t", "r": "\r"}.get(nxt, nxt))
            i += 1
        else:
            out.append(c)
        i += 1
    return "".join(out)


def xrc_texts():
    found = []
    for name in sorted(os.listdir(os.path.join(SOURCE, "resources"))):
        if not name.endswith(".xrc"):
            continue
        for node in ET.parse(os.path.join(SOURCE, "resources", name)).iter():
            tag = node.tag.rsplit("}", 1)[-1]
            if tag in XRC_TEXTS and (node.text or "").strip() and node.get("translate") != "0":
                found.append((name, xrc_text(node.text.strip())))
    return found


def source_files():
    for root, _, files in os.walk(os.path.join(SOURCE, "src")):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(root, name)


STRING = r'"(?:[^"\\\n]|\\.)*"'


def strip_comments(code):
    # keeps strings and line numbers, blanks comments
    def blank(m):
        text = m.group(0)
        return text if text.startswith('"') or text.startswith("'") else re.sub(r"[^\n]", " ", text)
    return re.sub(r'//[^\n]*|/\*.*?\*/|' + STRING + r"|'(?:[^'\\\n]|\\.)*'", blank, code, flags=re.S)


def call_arguments(code, start):
    """The top-level arguments of the call whose '(' is at start, with offsets."""
    depth, args, begin, i = 0, [], start + 1, start
    while i < len(code):
        c = code[i]
        if c == '"' or c == "'":
            m = re.compile(STRING if c == '"' else r"'(?:[^'\\\n]|\\.)*'").match(code, i)
            i = m.end() if m else i + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append((begin, code[begin:i]))
                return args
        elif c == "," and depth == 1:
            args.append((begin, code[begin:i]))
            begin = i + 1
        i += 1
    return args


def bare_literals():
    """(file, line, call, literal) for each shown text that is a bare literal"""
    names = "|".join(SHOWING)
    found = []
    for path in source_files():
        with open(path, encoding="utf-8") as f:
            code = strip_comments(f.read())
        for m in re.finditer(r"\b(" + names + r")\s*\(", code):
            # declarations and definitions are not calls
            before = code[max(0, m.start() - 40):m.start()]
            if re.search(r"(int|void|wxString|bool|auto)\s+(\w+::)?$", before):
                continue
            args = call_arguments(code, m.end() - 1)
            for position in SHOWING[m.group(1)]:
                if position >= len(args):
                    continue
                offset, arg = args[position]
                text = arg.strip()
                if re.fullmatch(r"(?:" + STRING + r"\s*)+", text):
                    line = code.count("\n", 0, offset + len(arg) - len(arg.lstrip())) + 1
                    literal = "".join(c_unescape(s[1:-1]) for s in re.findall(STRING, text))
                    found.append((os.path.relpath(path, SOURCE), line, m.group(1), literal))
    return found


def translated_literals():
    names = "|".join(TRANSLATING)
    found = []
    for path in source_files():
        with open(path, encoding="utf-8") as f:
            code = strip_comments(f.read())
        for m in re.finditer(r"(?<![\w.:>])(" + names + r")\s*\(\s*((?:" + STRING + r"\s*)+)[,)]", code):
            literal = "".join(c_unescape(s[1:-1]) for s in re.findall(STRING, m.group(2)))
            found.append((os.path.relpath(path, SOURCE), code.count("\n", 0, m.start()) + 1, literal))
    return found


def read_allow_list():
    allowed = set()
    with open(os.path.join(HERE, "bare_literals.allow"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                path, literal = line.split(": ", 1)
                allowed.add((path, literal))
    return allowed


class I18nTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        pot = os.path.join(cls.scratch.name, "i18n.pot")
        subprocess.run([sys.executable, os.path.join(SOURCE, "packaging", "extract_pot.py"), SOURCE, pot, "0"],
                       check=True)
        cls.ids = read_pot(pot)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_xrc_texts_are_in_the_template(self):
        texts = xrc_texts()
        self.assertGreater(len(texts), 100, "the XRC dialogs were not read")
        missing = sorted({f"{name}: {text!r}" for name, text in texts if text not in self.ids})
        self.assertEqual(missing, [], "XRC texts the catalogue cannot translate")

    def test_translated_literals_are_in_the_template(self):
        literals = translated_literals()
        self.assertGreater(len(literals), 100, "no translating calls found")
        missing = sorted({f"{path}:{line}: {text!r}" for path, line, text in literals if text not in self.ids})
        self.assertEqual(missing, [], "texts marked for translation that the template lacks")

    def test_no_bare_literal_is_shown(self):
        allowed = read_allow_list()
        found = bare_literals()
        offending = [f"{path}:{line}: {call}({text!r})" for path, line, call, text in found
                     if (path, text) not in allowed]
        self.assertEqual(offending, [], "shown texts that bypass the catalogue: wrap them in _() or Tr()")
        # an entry nobody needs any more hides nothing: drop it
        stale = sorted(allowed - {(path, text) for path, _, _, text in found})
        self.assertEqual(stale, [], "bare_literals.allow lists literals that are gone")

    def test_the_checks_see_a_bare_literal(self):
        code = 'void f() {\n  wizard::ShowMessageBox(_("ok"),\n      "Bare title", wxOK);\n  x->SetLabel("Bare");\n}\n'
        with tempfile.TemporaryDirectory() as fake:
            os.makedirs(os.path.join(fake, "src"))
            with open(os.path.join(fake, "src", "a.cpp"), "w", encoding="utf-8") as f:
                f.write(code)
            global SOURCE
            saved, SOURCE = SOURCE, fake
            try:
                found = [(line, call, text) for _, line, call, text in bare_literals()]
                marked = [text for _, _, text in translated_literals()]
            finally:
                SOURCE = saved
        self.assertEqual(found, [(3, "ShowMessageBox", "Bare title"), (4, "SetLabel", "Bare")])
        self.assertEqual(marked, ["ok"])

    def test_xrc_text_conversion(self):
        for raw, looked_up in [("Smart\\nSetup", "Smart\nSetup"), ("_Next", "&Next"), ("a__b", "a_b"),
                               ("Plain", "Plain")]:
            self.assertEqual(xrc_text(raw), looked_up)


if __name__ == "__main__":
    unittest.main(verbosity=2)
