#!/usr/bin/env python3
"""The wizard's catalogues (po/LANG.po) are complete and safe to load.

- Each holds every message of the template that packaging/extract_pot.py
  makes from the sources now, none untranslated or fuzzy, and msgfmt --check
  accepts it.
- Each translation has the format directives of its message (%s, %d, %1$s
  in any order), so that a translated text never reads an argument wrongly.
- snav speaks English whatever the user's language: its output under a
  German locale is that under C.

usage: po_check.py SOURCE_DIR [BUILD_DIR]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else None
LANGUAGES = ("pt_PT", "pt_BR", "es", "fr", "de")
DIRECTIVE = re.compile(r"%(?:(\d+)\$)?[-+ #0']*(?:\d+|\*)?(?:\.\d+)?(?:hh|h|ll|l|L|q|j|z|t)?([diouxXeEfFgGaAcspn%])")


def unquote(text):
    return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")


def read_po(path):
    """[(msgid, msgstr, flags)] of a .po or .pot file, the header left out."""
    entries, current, field = [], None, None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines() + [""]
    for line in lines:
        line = line.strip()
        if not line:
            if current is not None and current["msgid"]:
                entries.append((current["msgid"], current["msgstr"], current["flags"]))
            current, field = None, None
            continue
        if current is None:
            current = {"msgid": "", "msgstr": "", "flags": set()}
        if line.startswith("#,"):
            current["flags"].update(flag.strip() for flag in line[2:].split(","))
        elif line.startswith("#"):
            continue
        elif line.startswith("msgid_plural ") or line.startswith("msgstr["):
            field = None  # the template has no plural forms
        elif line.startswith("msgid "):
            field, current["msgid"] = "msgid", unquote(line[7:-1])
        elif line.startswith("msgstr "):
            field, current["msgstr"] = "msgstr", unquote(line[8:-1])
        elif line.startswith('"') and field:
            current[field] += unquote(line[1:-1])
    return entries


def directives(text):
    """The arguments a text reads, in the order it reads them: positional ones
    by their number."""
    found, position = [], 0
    for number, conversion in DIRECTIVE.findall(text):
        if conversion == "%":
            continue
        position = int(number) if number else position + 1
        found.append((position, conversion))
    return sorted(found)


class Catalogues(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        pot = os.path.join(cls.scratch.name, "i18n.pot")
        subprocess.run([sys.executable, os.path.join(SOURCE, "packaging", "extract_pot.py"), SOURCE, pot, "0"],
                       check=True)
        cls.template = [msgid for msgid, _, _ in read_po(pot)]
        cls.catalogues = {lang: read_po(os.path.join(SOURCE, "po", f"{lang}.po")) for lang in LANGUAGES}

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_every_message_of_the_sources_is_translated(self):
        self.assertGreater(len(self.template), 400, "the template was not read")
        for lang, entries in self.catalogues.items():
            with self.subTest(lang=lang):
                translated = {msgid for msgid, msgstr, flags in entries if msgstr and "fuzzy" not in flags}
                missing = [msgid for msgid in self.template if msgid not in translated]
                self.assertEqual(missing, [], f"po/{lang}.po: messages untranslated, fuzzy or missing")

    def test_msgfmt_accepts_every_catalogue(self):
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                done = subprocess.run(["msgfmt", "--check", "--statistics", "-o", os.devnull,
                                       os.path.join(SOURCE, "po", f"{lang}.po")], capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn("untranslated", done.stderr)
                self.assertNotIn("fuzzy", done.stderr)

    def test_translations_read_the_arguments_of_their_message(self):
        checked = 0
        for lang, entries in self.catalogues.items():
            for msgid, msgstr, flags in entries:
                if "c-format" not in flags:
                    continue
                checked += 1
                with self.subTest(lang=lang, msgid=msgid):
                    self.assertEqual(directives(msgstr), directives(msgid), msgstr)
        self.assertGreater(checked, 0, "no formatted message found")

    def test_directives_are_compared_by_position(self):
        for msgid, msgstr, same in [("%s on %s", "%2$s: %1$s", True), ("%s, error 0x%08X", "%s (0x%08X)", True),
                                    ("%s is %d", "%d is %s", False), ("%zu found", "%d found", False),
                                    ("Elapsed: %s", "Elapsed", False), ("100%% of %s", "%s: 100 %%", True)]:
            self.assertEqual(directives(msgstr) == directives(msgid), same, (msgid, msgstr))


@unittest.skipUnless(BUILD and os.path.exists(os.path.join(BUILD or "", "bin", "snav")), "needs the build's snav")
class SnavStaysEnglish(unittest.TestCase):
    def test_output_under_a_german_locale_is_that_under_c(self):
        snav = os.path.join(BUILD, "bin", "snav")
        for args in (["--help"], ["doctor", "--help"], ["firmware-info", "/nonexistent.bin"],
                     ["--json", "firmware-info", "/nonexistent.bin"], ["discover", "--wait", "x"]):
            runs = []
            for env in ({"LANG": "C", "LC_ALL": "C"}, {"LANG": "de_DE.UTF-8", "LC_ALL": "de_DE.UTF-8",
                                                     "LANGUAGE": "de"}):
                runs.append(subprocess.run([snav, *args], capture_output=True, text=True, timeout=60,
                                           env=dict(os.environ, **env)))
            with self.subTest(args=args):
                self.assertEqual((runs[1].returncode, runs[1].stdout, runs[1].stderr),
                                 (runs[0].returncode, runs[0].stdout, runs[0].stderr))


if __name__ == "__main__":
    unittest.main(verbosity=2)
