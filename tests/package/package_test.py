"""The Debian package, built once from the build folder.

Unpacked into a scratch root: files, desktop entry, icons, AppStream data,
manual pages that match the programs' --help, bash completion, control data
and the debconf question, lintian (also its hardening checks). As root also on
the real system: dpkg -i with either debconf answer, the snav group, the
programs' mode and capabilities, users in and out of the group (in the lab,
whether the capabilities apply), dpkg-reconfigure, and dpkg -r and --purge
leaving nothing behind but the group; the package is purged and the test users
deleted at the end whatever happens.
"""
import glob
import grp
import json
import os
import pwd
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("SNAV_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("SNAV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE = "setup-navigator"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
EXPECTED = [
    "usr/bin/setup-navigator",
    "usr/bin/snav",
    "usr/share/applications/setup-navigator.desktop",
    "usr/share/metainfo/org.example.setup_navigator.metainfo.xml",
    "usr/share/man/man1/snav.1.gz",
    "usr/share/man/man1/setup-navigator.1.gz",
    "usr/share/bash-completion/completions/snav",
    "usr/share/doc/setup-navigator/copyright",
    "usr/share/doc/setup-navigator/changelog.Debian.gz",
] + [f"usr/share/icons/hicolor/{s}x{s}/apps/setup-navigator.png" for s in ICON_SIZES] + [
    f"usr/share/locale/{lang}/LC_MESSAGES/i18n.mo" for lang in ("pt_PT", "pt_BR", "es", "fr", "de")]
PROGRAMS = ("/usr/bin/setup-navigator", "/usr/bin/snav")
GROUP = "snav"
# Test users: this process's number, so that a sweep finds those of a killed run.
TEST_USER = re.compile(r"snavpkg(\d+)(in|out)")


def run(*cmd, check=True, **kw):
    return subprocess.run(list(map(str, cmd)), capture_output=True, text=True, check=check, **kw)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def help_commands(program, *words):
    """The subcommands that PROGRAM WORDS --help lists."""
    text = run(program, *words, "--help").stdout
    listed, inside = [], False
    for line in text.splitlines():
        if line == "Subcommands:":
            inside = True
        elif inside and line.startswith("  ") and not line.startswith("   "):
            listed.append(line.split()[0])
        elif inside and not line.strip():
            inside = False
    return listed


# The sections of each manual page, in order.
MAN_SECTIONS = {
    "snav": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "PLAN FILE FORMAT", "JSON OUTPUT",
             "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"],
    "setup-navigator": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "SEE ALSO"],
}


def man_sections(text):
    """A rendered page's sections, [(TITLE, body)] in order: a title stands in
    column 1, its body is indented (seven columns; a subsection's title three)."""
    sections = []
    for line in text.splitlines():
        if re.fullmatch(r"[A-Z][A-Z ]*[A-Z]", line):
            sections.append((line, []))
        elif sections:
            sections[-1][1].append(line)
    return [(title, "\n".join(body).strip("\n")) for title, body in sections]


def unattended(*cmd, input=""):
    """CMD without a terminal or debconf questions; another dpkg, apt or
    debconf run may hold the lock for a while."""
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for _ in range(60):
        done = run(*cmd, check=False, input=input, env=env)
        if "lock" not in done.stderr:
            return done
        time.sleep(2)
    return done


def dpkg(*args):
    return unattended("dpkg", *args)


def parse_templates(text):
    """The debconf templates: name -> {field: value}, descriptions joined."""
    templates = {}
    for block in text.strip().split("\n\n"):
        fields, last = {}, None
        for line in block.splitlines():
            if line.startswith(" ") and last:
                fields[last] += "\n" + line[1:]
            else:
                last, value = line.split(":", 1)
                fields[last] = value.strip()
        templates[fields.pop("Template")] = fields
    return templates


def as_user(user, *cmd, netns=None):
    """CMD as USER with the groups the user database gives (as at a login) and
    a clean environment, optionally inside a lab namespace. runuser drops
    root's capabilities before it executes CMD, so that the file's mode
    decides (setpriv keeps them until then)."""
    wrapped = ["runuser", "-u", user, "--", "env", "-i", "PATH=/usr/bin:/bin", "LANG=C.UTF-8", *cmd]
    if netns:
        wrapped = ["ip", "netns", "exec", netns, *wrapped]
    return run(*wrapped, check=False, timeout=120, cwd="/")


def group_members(name):
    """The group's members (also by primary group), None without the group."""
    try:
        entry = grp.getgrnam(name)
    except KeyError:
        return None
    return list(entry.gr_mem) + [u.pw_name for u in pwd.getpwall() if u.pw_gid == entry.gr_gid]


def overrides_of_group(name):
    """The dpkg-statoverride entries that name the group: dpkg stops on any
    whose group is gone."""
    listed = run("dpkg-statoverride", "--list").stdout.splitlines()
    return [line for line in listed if line.split()[1:2] == [name]]


def package_state():
    """dpkg's state of the package: installed, config-files, not-installed, ..."""
    return run("dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE, check=False).stdout.strip() or "not-installed"


_built = {}


def built_package():
    """The package, built once for every class here: deb, root (unpacked), control."""
    if not _built:
        scratch = tempfile.mkdtemp(prefix="snav-package-")
        unittest.addModuleCleanup(shutil.rmtree, scratch, ignore_errors=True)
        os.chmod(scratch, 0o755)
        run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", os.path.join(scratch, "out"))
        debs = glob.glob(os.path.join(scratch, "out", "*.deb"))
        assert len(debs) == 1, debs
        _built["deb"] = debs[0]
        _built["root"] = os.path.join(scratch, "root")
        run("dpkg-deb", "-x", _built["deb"], _built["root"])
        _built["control"] = os.path.join(scratch, "control")
        run("dpkg-deb", "-e", _built["deb"], _built["control"])
    return _built


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        built = built_package()
        cls.deb, cls.root, cls.control = built["deb"], built["root"], built["control"]

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_files(self):
        for relative in EXPECTED:
            with self.subTest(relative):
                self.assertTrue(os.path.isfile(self.path(relative)), relative)
        for program in ("usr/bin/setup-navigator", "usr/bin/snav"):
            self.assertEqual(os.stat(self.path(program)).st_mode & 0o777, 0o755)
            # stripped: no debugging sections left
            sections = run("readelf", "-S", self.path(program)).stdout
            self.assertNotIn(".debug_info", sections)
        listed = run("dpkg-deb", "-c", self.deb).stdout
        for line in listed.splitlines():
            self.assertIn("root/root", line)
            self.assertRegex(line.split()[5], r"^\./usr/")

    def test_programs_run_from_the_package(self):
        version = run(self.path("usr/bin/snav"), "--version").stdout
        self.assertRegex(version, r"^snav \d+\.\d+\.\d+")
        wizard = run(self.path("usr/bin/setup-navigator"), "--version").stdout
        self.assertEqual(wizard.split()[1], version.split()[1])
        control = read(os.path.join(self.control, "control"))
        self.assertIn(f"Version: {version.split()[1]}-1", control)

    def test_icons_have_their_sizes(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertEqual(png_size(self.path(f"usr/share/icons/hicolor/{size}x{size}/apps/setup-navigator.png")),
                                 (size, size))

    def test_desktop_entry_and_appstream(self):
        desktop = self.path("usr/share/applications/setup-navigator.desktop")
        done = run("desktop-file-validate", desktop, check=False)
        self.assertEqual((done.returncode, done.stdout.strip()), (0, ""))
        entry = read(desktop)
        self.assertIn("Exec=setup-navigator\n", entry)
        self.assertIn("Icon=setup-navigator\n", entry)
        metainfo = self.path("usr/share/metainfo/org.example.setup_navigator.metainfo.xml")
        done = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"^[WEI]:", done.stdout)
        self.assertIn("<launchable type=\"desktop-id\">setup-navigator.desktop</launchable>",
                      read(metainfo))

    def render(self, name):
        """The page as man shows it on an 80-column terminal, without bold."""
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        done = run("man", "--warnings", "-l", self.path(f"usr/share/man/man1/{name}.1.gz"), env=env, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.strip(), "", "groff warnings")
        return re.sub(r".\x08", "", done.stdout)

    def test_manual_pages_have_their_sections_within_80_columns(self):
        for name, titles in MAN_SECTIONS.items():
            with self.subTest(name):
                text = self.render(name)
                sections = man_sections(text)
                self.assertEqual([title for title, _ in sections], titles)
                for title, body in sections:
                    self.assertRegex(body, r"\w{3}", f"{name}: {title} is empty")
                self.assertRegex(dict(sections)["NAME"], rf"^ {{7}}{re.escape(name)} - \w")
                wide = [line for line in text.splitlines() if len(line) > 80]
                self.assertEqual(wide, [], "lines over 80 columns")
        snav = dict(man_sections(self.render("snav")))
        for variable in ("SNAV_PASSWORD", "SNAV_TRACE", "NO_COLOR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            self.assertRegex(snav["ENVIRONMENT"], rf"(?m)^ {{7}}{variable}$")
        for file in ("$XDG_CONFIG_HOME/snav/config", "$XDG_CACHE_HOME/snav/devices"):
            self.assertRegex(snav["FILES"], rf"(?m)^ {{7}}{re.escape(file)}$")
        for step in ("snav discover", "snav inventory", "snav plan check", "snav plan apply", "snav upgrade"):
            self.assertIn("$ " + step + " ", snav["EXAMPLES"])
        self.assertIn("setup-navigator(1)", snav["SEE ALSO"])
        wizard = dict(man_sections(self.render("setup-navigator")))
        self.assertIn("snav(1)", wizard["SEE ALSO"])
        self.assertIn("CAP_NET_ADMIN", wizard["DESCRIPTION"])
        self.assertIn("--version", wizard["OPTIONS"])

    def test_manual_lists_every_command_with_its_options(self):
        snav = self.path("usr/bin/snav")
        commands = dict(man_sections(self.render("snav")))["COMMANDS"]
        # a subsection "snav param get", in column 4, heads each command's part
        parts = dict(re.findall(r"(?ms)^   (snav [a-z -]+?)\n(.*?)(?=^   \S|\Z)", commands))
        listed = help_commands(snav)
        self.assertIn("discover", listed)
        for command in listed:
            for sub in help_commands(snav, command) or [None]:
                words = [command] + ([sub] if sub else [])
                with self.subTest(command=" ".join(words)):
                    part = parts.get("snav " + " ".join(words))
                    self.assertIsNotNone(part, "not in COMMANDS")
                    options = re.findall(r"^  (--[a-z0-9-]+)", run(snav, *words, "--help").stdout, re.M)
                    for option in options:
                        if option != "--help":
                            self.assertRegex(part, rf"(?m)^\s+{re.escape(option)}\b")

    def test_control_data(self):
        control = read(os.path.join(self.control, "control"))
        depends = re.search(r"^Depends: (.*)$", control, re.M).group(1)
        self.assertRegex(depends, r"libwx_gtk3u_core-3\.2|libwxgtk3\.2", "dependencies from the shared libraries")
        self.assertRegex(depends, r"libnl-route-3")
        self.assertIn("Recommends: libcap2-bin", control)
        # postinst asks debconf and adds the group with addgroup
        self.assertRegex(depends, r"(^|, )debconf \(>= 0\.5\) \| debconf-2\.0(,|$)")
        self.assertRegex(depends, r"(^|, )adduser(,|$)")
        for script in ("config", "postinst", "postrm"):
            with self.subTest(script):
                self.assertEqual(os.stat(os.path.join(self.control, script)).st_mode & 0o777, 0o755)
                self.assertEqual(run("sh", "-n", os.path.join(self.control, script), check=False).returncode, 0)
        self.assertEqual(os.stat(os.path.join(self.control, "templates")).st_mode & 0o777, 0o644)
        self.assertIn("cap_net_admin,cap_net_raw+ep", read(os.path.join(self.control, "postinst")))

    def test_debconf_question(self):
        templates = parse_templates(read(os.path.join(self.control, "templates")))
        self.assertEqual(len(templates), 1, templates)
        (name, fields), = templates.items()
        self.assertTrue(name.startswith(PACKAGE + "/"), name)
        self.assertEqual((fields["Type"], fields["Default"]), ("boolean", "true"))
        short, _, extended = fields["Description"].partition("\n")
        self.assertTrue(short.endswith("?"), short)
        self.assertIn(f"usermod -aG {GROUP} ", extended)
        self.assertIn(f"dpkg-reconfigure {PACKAGE}", extended)
        # the question asked is the one postinst reads, and purge forgets it
        self.assertRegex(read(os.path.join(self.control, "config")), rf"db_input \w+ {re.escape(name)} ")
        self.assertIn(f"db_get {name}\n", read(os.path.join(self.control, "postinst")))
        self.assertIn("db_purge", read(os.path.join(self.control, "postrm")))

    def test_lintian_finds_no_errors(self):
        done = run("lintian", "--fail-on", "error", "--no-tag-display-limit", self.deb, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^E: ", done.stdout)

    def test_lintian_finds_the_programs_hardened_and_the_scripts_sound(self):
        # -I: most hardening tags are only informational
        done = run("lintian", "-I", "--no-tag-display-limit", self.deb, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        tags = re.findall(r"(?m)^[EWIPX]: [^:]+: (\S+)", done.stdout)
        about = re.compile(r"hardening|debconf|template|maintainer-script|confmodule|adduser|statoverride"
                           r"|control-file|setuid|setgid|elevated-privileges")
        self.assertEqual([t for t in tags if about.search(t)], [], done.stdout)


# The devices of a search as snav keeps them, with lines that completion must
# pass over: a shell command as an address (never run), a fourth field.
DEVICE_CACHE = """# snav: the devices of the last search: ADDRESS MAC PROTOCOL
192.168.0.50 00-02-D1-11-22-33 native
192.168.0.60:8080 - onvif
10.20.0.7 02-4C-5A-00-00-07 onvif
$(touch${IFS}planted) 00-02-D1-11-22-34 native
192.168.0.70 00-02-D1-11-22-35 native extra
"""
DEVICES = {"00-02-D1-11-22-33", "192.168.0.50", "192.168.0.60:8080", "10.20.0.7"}
FILES = {"site.csv", "fw.bin"}

# (what is typed, what is offered; "+" first: at least these)
COMPLETION_CASES = [
    ("snav dd", {"ddns"}),
    ("snav plan ap", {"apply"}),
    ("snav discover --a", {"--all-models", "--aliases"}),
    ("snav discover --j", {"--json"}),
    ("snav info 192.168.0.50 --", {"+", "--json", "--verbose", "--user", "--protocol"}),
    ("snav discover --protocol ", {"native", "onvif", "all"}),
    ("snav info 192.168.0.50 --protocol ", {"native", "onvif"}),
    ("snav setup 192.168.0.50 --time ", {"keep", "sync", "auto", "manual"}),
    ("snav setup 192.168.0.50 --wifi-security w", {"wep", "wpa", "wpa2"}),
    ("snav access 192.168.0.50 --network-type ", {"0", "1", "2", "3", "4", "5"}),
    ("snav plan check ", FILES),
    ("snav plan apply s", {"site.csv"}),
    ("snav firmware-info ", FILES),
    ("snav upgrade ", FILES),
    ("snav access 192.168.0.50 --html ", FILES),
    ("snav upgrade fw.bin ", DEVICES),
    ("snav upgrade fw.bin 192.168.0.50 ", DEVICES),
    ("snav info ", DEVICES),
    ("snav doctor ", DEVICES),
    ("snav info 0", {"00-02-D1-11-22-33"}),
    ("snav discover --mac ", {"00-02-D1-11-22-33"}),
    ("snav ping ", {"192.168.0.50", "192.168.0.60", "10.20.0.7"}),
    ("snav free-address --device 1", {"192.168.0.50", "192.168.0.60", "10.20.0.7"}),
]


def offered(output):
    """Each line's matches from a driver's output: sets split at 0x1E."""
    return [set(filter(None, chunk.strip("\n").split("\n"))) for chunk in output.split("\x1e")[:-1]]


class CompletionTest(unittest.TestCase):
    """Each shell's completion as installed, driven by the shell itself, with
    the devices of a search in a temporary XDG_CACHE_HOME and two files in
    the folder the line is typed in."""

    @classmethod
    def setUpClass(cls):
        cls.root = built_package()["root"]
        cls.scratch = tempfile.mkdtemp(prefix="snav-completion-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.work = os.path.join(cls.scratch, "work")
        os.makedirs(cls.work)
        for name in FILES:
            open(os.path.join(cls.work, name), "w").close()
        cls.cache = os.path.join(cls.scratch, "cache")
        os.makedirs(os.path.join(cls.cache, "snav"))
        with open(os.path.join(cls.cache, "snav", "devices"), "w") as f:
            f.write(DEVICE_CACHE)

    def env(self, cache=None):
        bin_dir = os.path.join(self.root, "usr/bin")
        return dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], XDG_CACHE_HOME=cache or self.cache,
                    HOME=self.scratch, LC_ALL="C.UTF-8")

    def bash(self, lines, env=None):
        """bash's matches for each line: the function `complete -p snav`
        names, called as bash calls it (COMP_WORDS split at ':' and '=')."""
        script = self.root + "/usr/share/bash-completion/completions/snav"
        driver = r'''
            source "$1"; shift
            spec=$(complete -p snav) || exit 3
            [[ $spec =~ -F\ ([^ ]+) ]] || exit 4
            function=${BASH_REMATCH[1]}
            for line in "$@"; do
              COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=()
              read -ra tokens <<<"$line"
              for token in "${tokens[@]}"; do
                while [[ $token == *[:=]* ]]; do
                  before=${token%%[:=]*}
                  [[ -n $before ]] && COMP_WORDS+=("$before")
                  COMP_WORDS+=("${token:${#before}:1}")
                  token=${token:${#before}+1}
                done
                [[ -n $token ]] && COMP_WORDS+=("$token")
              done
              [[ $line == *' ' ]] && COMP_WORDS+=("")
              COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
              COMPREPLY=()
              "$function" snav "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
              printf '%s\n' "${COMPREPLY[@]}"
              printf '\x1e\n'
            done'''
        done = run("bash", "-c", driver, "driver", script, *lines, env=env or self.env(), cwd=self.work, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        return offered(done.stdout)

    def zsh(self, lines):
        folder = os.path.join(self.root, "usr/share/zsh/vendor-completions")
        driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "zsh_complete.zsh")
        done = run("zsh", "-f", driver, folder, *lines, env=self.env(), cwd=self.work, check=False, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return offered(done.stdout)

    def fish(self, lines, env=None):
        script = self.root + "/usr/share/fish/vendor_completions.d/snav.fish"
        driver = 'source $argv[1]; for line in $argv[2..-1]; complete -C"$line" | string replace -r "\\t.*" ""; printf "\\x1e\\n"; end'
        done = run("fish", "-N", "-c", driver, script, *lines, env=env or self.env(), cwd=self.work, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        return offered(done.stdout)

    def assert_cases(self, shell, results, cases):
        self.assertEqual(len(results), len(cases))
        for (line, expected), got in zip(cases, results):
            with self.subTest(shell=shell, line=line):
                if "+" in expected:
                    self.assertLessEqual(expected - {"+"}, got)
                else:
                    # zsh offers a folder's files as the folder shows them, fish with a slash after a folder
                    self.assertEqual({g.rstrip("/") for g in got}, expected)
        self.assertFalse(os.path.exists(os.path.join(self.work, "planted")), "a cached word was run")

    def test_bash(self):
        lines = [line for line, _ in COMPLETION_CASES]
        self.assert_cases("bash", self.bash(lines), COMPLETION_CASES)
        # bash puts back only what follows the last ':' of the word
        self.assertEqual(self.bash(["snav info 192.168.0.60:80"]), [{"8080"}])
        self.assertEqual(self.bash(["snav setup 192.168.0.50 --time=s"]), [{"sync"}])
        self.assertNotIn("--version", self.bash(["snav info 192.168.0.50 --"])[0])
        # without XDG_CACHE_HOME: ~/.cache
        home = self.env()
        del home["XDG_CACHE_HOME"]
        os.makedirs(os.path.join(self.scratch, ".cache", "snav"), exist_ok=True)
        with open(os.path.join(self.scratch, ".cache", "snav", "devices"), "w") as f:
            f.write("# snav\n192.168.0.99 00-02-D1-00-00-99 native\n")
        self.assertEqual(self.bash(["snav discover --mac "], env=home), [{"00-02-D1-00-00-99"}])

    def test_zsh(self):
        script = self.root + "/usr/share/zsh/vendor-completions/_snav"
        self.assertEqual(run("zsh", "-n", script, check=False).returncode, 0)
        lines = [line for line, _ in COMPLETION_CASES]
        self.assert_cases("zsh", self.zsh(lines), COMPLETION_CASES)

    def test_fish(self):
        script = self.root + "/usr/share/fish/vendor_completions.d/snav.fish"
        self.assertEqual(run("fish", "-n", script, check=False).returncode, 0)
        lines = [line for line, _ in COMPLETION_CASES]
        self.assert_cases("fish", self.fish(lines), COMPLETION_CASES)

    def test_values_are_those_the_parser_takes(self):
        """Every option of every command: what bash and fish offer as its
        value is what snav's parser names when it refuses one (nothing when
        it names none, but the adapters for --adapter); parsing only: the
        line ends in --help."""
        snav = os.path.join(self.root, "usr/bin/snav")
        empty = os.path.join(self.scratch, "no-cache")
        cases = []
        for command in help_commands(snav):
            for sub in help_commands(snav, command) or [None]:
                words = [command] + ([sub] if sub else [])
                text = run(snav, *words, "--help").stdout
                for option in re.findall(r"^  (--[a-z0-9-]+) \S", text, re.M):
                    refused = run(snav, *words, option, "@", "--help", check=False).stderr
                    m = re.search(r"'@' is not one of (\S+)$", refused, re.M)
                    values = set(m.group(1).split("|")) if m else set()
                    cases.append((" ".join(["snav", *words, option, ""]), values, option))
        self.assertIn(("snav access --network-type ", set("012345"), "--network-type"), cases)
        lines = [line for line, _, _ in cases]
        os.makedirs(empty, exist_ok=True)
        cwd, self.work = self.work, empty
        try:
            for shell, results in (("bash", self.bash(lines, env=self.env(empty))), ("fish", self.fish(lines, env=self.env(empty)))):
                for (line, values, option), got in zip(cases, results):
                    with self.subTest(shell=shell, line=line):
                        if option == "--adapter":
                            self.assertIn("lo", got)
                        else:
                            self.assertEqual(got, values)
        finally:
            self.work = cwd


@unittest.skipUnless(os.geteuid() == 0, "installing needs root")
class InstalledPackageTest(unittest.TestCase):
    """dpkg -i on the real system, with either debconf answer."""

    @classmethod
    def setUpClass(cls):
        cls.deb = built_package()["deb"]
        templates = parse_templates(read(os.path.join(built_package()["control"], "templates")))
        cls.question = next(iter(templates))
        # The group stays after a purge; a run that found none leaves none.
        cls.group_was_there = group_members(GROUP) is not None
        cls.addClassCleanup(cls.drop_group_unless_it_was_there)

    @classmethod
    def drop_group_unless_it_was_there(cls):
        if not cls.group_was_there and group_members(GROUP) == [] and not overrides_of_group(GROUP):
            run("groupdel", GROUP, check=False)

    def prepare(self):
        """A system without the package: what an earlier run left goes, the
        package is purged after the test whatever happens."""
        state = package_state()
        if state not in ("not-installed", "config-files"):
            self.skipTest(f"the package is {state} already; not touching it")
        for user in pwd.getpwall():
            m = TEST_USER.fullmatch(user.pw_name)
            if m and not os.path.exists(f"/proc/{m.group(1)}"):
                run("userdel", user.pw_name, check=False)
        self.addCleanup(dpkg, "--purge", PACKAGE)
        self.assertEqual(dpkg("--purge", PACKAGE).returncode, 0)
        # a preseeded answer of a killed run
        unattended("debconf-communicate", PACKAGE, input="PURGE\n")
        self.assertEqual(self.answer(), None)
        # an empty group is what an earlier purge kept: without it, postinst must add it
        if group_members(GROUP) == [] and not overrides_of_group(GROUP):
            run("groupdel", GROUP)

    def make_user(self, role):
        name = f"snavpkg{os.getpid()}{role}"
        run("userdel", name, check=False)
        run("useradd", "--no-create-home", "--no-user-group", "--gid", "nogroup", "--shell", "/usr/sbin/nologin",
            name)
        self.addCleanup(run, "userdel", name, check=False)
        return name

    def answer(self):
        """The debconf answer the system holds, None without one."""
        shown = run("debconf-show", PACKAGE, check=False).stdout
        m = re.search(rf"(?m)^[ *] {re.escape(self.question)}: (\S*)$", shown)
        return m.group(1) if m else None

    def set_answer(self, value):
        done = unattended("debconf-set-selections", input=f"{PACKAGE} {self.question} boolean {value}\n")
        self.assertEqual(done.returncode, 0, done.stderr)

    def install(self):
        done = dpkg("-i", self.deb)
        if done.returncode != 0 and "dependency problems" in done.stderr:
            self.fail("missing dependencies: " + done.stderr)
        self.assertEqual(done.returncode, 0, done.stderr)
        group = grp.getgrnam(GROUP)
        self.assertLess(group.gr_gid, 1000, "a system group")

    def reconfigure(self, value):
        self.set_answer(value)
        done = unattended("dpkg-reconfigure", PACKAGE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.answer(), value)

    def assert_programs(self, granted):
        for program in PROGRAMS:
            with self.subTest(program=program, granted=granted):
                st = os.stat(program)
                owner = (pwd.getpwuid(st.st_uid).pw_name, grp.getgrgid(st.st_gid).gr_name, st.st_mode & 0o7777)
                caps = run("getcap", program).stdout.split()[1:]
                override = run("dpkg-statoverride", "--list", program, check=False).stdout.split()
                if granted:
                    self.assertEqual(owner, ("root", GROUP, 0o754))
                    self.assertEqual(caps, ["cap_net_admin,cap_net_raw=ep"])
                    # dpkg sets the mode again when it unpacks a later version
                    self.assertEqual(len(override), 4, override)
                    self.assertEqual((override[0], override[1], int(override[2], 8), override[3]),
                                     ("root", GROUP, 0o754, program))
                else:
                    self.assertEqual(owner, ("root", "root", 0o755))
                    self.assertEqual(caps, [])
                    self.assertEqual(override, [])

    def assert_runs(self, user, allowed):
        for program in PROGRAMS:
            with self.subTest(user=user, program=program):
                done = as_user(user, program, "--version")
                if allowed:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertRegex(done.stdout, r"^(snav|setup-navigator) \d")
                else:
                    self.assertNotEqual(done.returncode, 0)
                    self.assertIn("Permission denied", done.stderr)

    def assert_purged(self):
        self.assertEqual(package_state(), "not-installed")
        self.assertEqual(self.answer(), None, "debconf still holds the answer")
        for program in PROGRAMS:
            self.assertEqual(run("dpkg-statoverride", "--list", program, check=False).stdout, "")
        # Debian keeps a package's system group: files may still carry its number
        self.assertIsNotNone(group_members(GROUP), "the group went with the purge")

    def test_granted_to_the_group_by_default_and_reconfigured(self):
        self.prepare()
        member, outsider = self.make_user("in"), self.make_user("out")
        self.install()
        self.assertEqual(self.answer(), "true")
        self.assert_programs(granted=True)
        files = [f for f in run("dpkg-query", "-L", PACKAGE).stdout.splitlines() if os.path.isfile(f)]
        self.assertIn("/usr/bin/snav", files)
        # the README's way into the group
        run("usermod", "-aG", GROUP, member)
        self.assert_runs(member, allowed=True)
        self.assert_runs(outsider, allowed=False)
        self.use_lab()
        self.assert_capabilities_apply(member)

        self.reconfigure("false")
        self.assert_programs(granted=False)
        self.assert_runs(outsider, allowed=True)
        self.assert_capabilities_missing(member)

        self.reconfigure("true")
        self.assert_programs(granted=True)
        self.assert_runs(outsider, allowed=False)
        self.assert_capabilities_apply(member)

        done = dpkg("-r", PACKAGE)
        self.assertEqual(done.returncode, 0, done.stderr)
        left = [f for f in files if os.path.lexists(f)]
        self.assertEqual(left, [], "files left after removal")
        # the answer outlives a removal, as configuration does
        self.assertEqual(self.answer(), "true")
        done = dpkg("--purge", PACKAGE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_purged()

    def test_preseeded_no_leaves_ordinary_programs(self):
        self.prepare()
        outsider = self.make_user("out")
        self.set_answer("false")
        self.install()
        self.assertEqual(self.answer(), "false")
        self.assert_programs(granted=False)
        self.assert_runs(outsider, allowed=True)
        done = dpkg("--purge", PACKAGE)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_purged()

    def use_lab(self):
        import sys
        sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
        import labkit
        labkit.lab_down()
        self.addCleanup(labkit.lab_down)
        labkit.lab_up()
        import netlab
        netlab.set_scenario("private-fixed")
        self.labkit = labkit

    def snav_in_the_lab(self, user, *args):
        return as_user(user, "/usr/bin/snav", *args, netns=self.labkit.PC_NS)

    def assert_no_aliases_left(self):
        left = self.labkit.ns_run(self.labkit.PC_NS, "ip", "-4", "-o", "addr", "show").stdout
        self.assertNotIn("169.254.", left)

    def assert_capabilities_apply(self, user):
        # The analysis tests the gateway with ARP and ICMP: CAP_NET_RAW.
        done = self.snav_in_the_lab(user, "--json", "detect")
        self.assertEqual(done.returncode, 0, done.stderr)
        found = json.loads(done.stdout)
        self.assertEqual(found["label"], "Private Fixed IP", done.stdout)
        self.assertTrue(found["gateway_tested"] and found["gateway_found"], done.stdout)
        # Alias addresses need CAP_NET_ADMIN; the run removes them again.
        done = self.snav_in_the_lab(user, "--json", "discover", "--aliases", "--wait", "0.5")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_no_aliases_left()

    def assert_capabilities_missing(self, user):
        done = self.snav_in_the_lab(user, "--json", "discover", "--aliases", "--wait", "0.5")
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("CAP_NET_ADMIN", done.stderr)
        self.assert_no_aliases_left()


if __name__ == "__main__":
    unittest.main(verbosity=2)
