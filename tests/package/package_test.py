"""The Debian package, built once from the build folder.

Unpacked into a scratch root: files, desktop entry, icons, AppStream data,
manual pages that match the programs' --help, bash completion, control data,
lintian. As root also on the real system: dpkg -i, the capabilities, the
programs as an unprivileged user, and dpkg -r leaving nothing behind; the
package is removed at the end whatever happens.
"""
import glob
import json
import os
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
] + [f"usr/share/icons/hicolor/{s}x{s}/apps/setup-navigator.png" for s in ICON_SIZES]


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


def dpkg(*args):
    # another dpkg or apt run may hold the lock for a while
    for _ in range(60):
        done = run("dpkg", *args, check=False)
        if "lock" not in done.stderr:
            return done
        time.sleep(2)
    return done


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="snav-package-")
        os.chmod(cls.scratch, 0o755)
        run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", os.path.join(cls.scratch, "out"))
        debs = glob.glob(os.path.join(cls.scratch, "out", "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.scratch, "root")
        run("dpkg-deb", "-x", cls.deb, cls.root)
        cls.control = os.path.join(cls.scratch, "control")
        run("dpkg-deb", "-e", cls.deb, cls.control)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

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
        postinst = os.path.join(self.control, "postinst")
        self.assertEqual(os.stat(postinst).st_mode & 0o777, 0o755)
        text = read(postinst)
        self.assertIn("cap_net_admin,cap_net_raw+ep", text)

    def test_lintian_finds_no_errors(self):
        done = run("lintian", "--fail-on", "error", "--no-tag-display-limit", self.deb, check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^E: ", done.stdout)

    @unittest.skipUnless(os.geteuid() == 0, "installing needs root")
    def test_install_on_the_system_and_remove_without_a_trace(self):
        if run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False).stdout.startswith("install ok"):
            self.skipTest("the package is installed already; not touching it")
        self.addCleanup(dpkg, "--purge", PACKAGE)
        done = dpkg("-i", self.deb)
        if done.returncode != 0 and "dependency problems" in done.stderr:
            self.fail("missing dependencies: " + done.stderr)
        self.assertEqual(done.returncode, 0, done.stderr)
        files = [f for f in run("dpkg-query", "-L", PACKAGE).stdout.splitlines() if os.path.isfile(f)]
        self.assertIn("/usr/bin/snav", files)
        for program in ("/usr/bin/snav", "/usr/bin/setup-navigator"):
            caps = run("getcap", program).stdout
            self.assertRegex(caps, r"cap_net_admin,cap_net_raw[=+]ep", program)
        # an ordinary user runs both
        for program in ("/usr/bin/snav", "/usr/bin/setup-navigator"):
            done = run("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--reset-env",
                       program, "--version", check=False)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertRegex(done.stdout, r"^(snav|setup-navigator) \d")
        self.detect_in_the_lab_as_a_user()
        done = dpkg("-r", PACKAGE)
        self.assertEqual(done.returncode, 0, done.stderr)
        left = [f for f in files if os.path.lexists(f)]
        self.assertEqual(left, [], "files left after removal")
        done = dpkg("--purge", PACKAGE)
        self.assertEqual(done.returncode, 0, done.stderr)
        status = run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False).stdout
        self.assertNotIn("installed", status.replace("not-installed", ""))

    def detect_in_the_lab_as_a_user(self):
        # Only the privileges the package granted: the analysis tests the
        # gateway with ARP and ICMP, which need CAP_NET_RAW.
        import sys
        sys.path.insert(0, os.path.join(SOURCE, "tests", "integration"))
        import labkit
        labkit.lab_down()
        self.addCleanup(labkit.lab_down)
        labkit.lab_up()
        import netlab
        netlab.set_scenario("private-fixed")

        def snav(*args):
            return run("ip", "netns", "exec", labkit.PC_NS, "setpriv", "--reuid=nobody", "--regid=nogroup",
                       "--clear-groups", "--reset-env", "/usr/bin/snav", *args, check=False, timeout=120)
        done = snav("--json", "detect")
        self.assertEqual(done.returncode, 0, done.stderr)
        found = json.loads(done.stdout)
        self.assertEqual(found["label"], "Private Fixed IP", done.stdout)
        self.assertTrue(found["gateway_tested"] and found["gateway_found"], done.stdout)
        # Alias addresses need CAP_NET_ADMIN; the run removes them again.
        done = snav("--json", "discover", "--aliases", "--wait", "0.5")
        self.assertEqual(done.returncode, 0, done.stderr)
        left = labkit.ns_run(labkit.PC_NS, "ip", "-4", "-o", "addr", "show").stdout
        self.assertNotIn("169.254.", left)


if __name__ == "__main__":
    unittest.main(verbosity=2)
