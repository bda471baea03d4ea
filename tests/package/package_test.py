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

    def test_manual_pages_render_and_match_the_help(self):
        snav = self.path("usr/bin/snav")
        env = dict(os.environ, MANWIDTH="100", LC_ALL="C.UTF-8")
        pages = {}
        for name in ("snav", "setup-navigator"):
            done = run("man", "--warnings", "-l", self.path(f"usr/share/man/man1/{name}.1.gz"), env=env, check=False)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stderr.strip(), "", "groff warnings")
            pages[name] = re.sub(r".\x08", "", done.stdout)
            self.assertRegex(pages[name], rf"NAME\s+{re.escape(name)} - ")
        # every command and every one of its options, as the program lists them
        commands = help_commands(snav)
        self.assertIn("discover", commands)
        for command in commands:
            subs = help_commands(snav, command) or [None]
            for sub in subs:
                words = [command] + ([sub] if sub else [])
                with self.subTest(command=" ".join(words)):
                    self.assertIn("snav " + " ".join(words) + "\n", pages["snav"])
                    options = re.findall(r"^  (--[a-z0-9-]+)", run(snav, *words, "--help").stdout, re.M)
                    for option in options:
                        self.assertIn(option, pages["snav"])
        self.assertIn("--version", pages["setup-navigator"])

    def test_bash_completion(self):
        script = self.path("usr/share/bash-completion/completions/snav")
        env = dict(os.environ, PATH=os.path.dirname(self.path("usr/bin/snav")) + ":" + os.environ["PATH"])
        probe = ('source "$1"; COMP_WORDS=(snav dd); COMP_CWORD=1; _snav; echo "${COMPREPLY[*]}";'
                 'COMP_WORDS=(snav discover --a); COMP_CWORD=2; _snav; echo "${COMPREPLY[*]}"')
        out = run("bash", "-c", probe, "probe", script, env=env).stdout.splitlines()
        self.assertEqual(out, ["ddns", "--all-models --aliases"])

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
