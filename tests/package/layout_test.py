"""scripts/check-layout on the real tree and on small planted trees."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-layout"


def run(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


class LayoutTest(unittest.TestCase):
    def test_the_tree_passes(self):
        result = run(ROOT)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_planted_includes(self):
        cases = [
            # (file, line, wrong)
            ("src/platform/a.cpp", '#include "session/server_keeper.h"', True),
            ("src/devaccess/a.cpp", '#include "netenv/http_client.h"', True),
            ("src/session/a.cpp", '#include "gui/common/ui_engine.h"', True),
            ("src/session/a.h", "#include <wx/string.h>", True),
            ("src/cli/a.cpp", '#include "gui/app/app.h"', True),
            ("src/gui/common/a.cpp", '#include "gui/wizard/dlg_setup.h"', True),
            ("src/gui/wizard/a.cpp", '#include "gui/access/dlg_access_info.h"', True),
            ("src/gui/upgrade/a.cpp", '#include "gui/app/dlg_main.h"', True),
            ("src/upgrade/a.cpp", '#include "discovery/drm_control.h"', False),
            ("src/session/a.cpp", '#include "upgrade/upgrade.h"', False),
            ("src/gui/app/a.cpp", '#include "gui/wizard/dlg_setup.h"', False),
            ("src/gui/wizard/a.cpp", "#include <wx/dialog.h>", False),
            ("src/cli/a.cpp", '#include "platform/trace.h"', False),
        ]
        for path, line, wrong in cases:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as root:
                planted = Path(root) / path
                planted.parent.mkdir(parents=True)
                planted.write_text(f"// planted\n{line}\n")
                result = run(root)
                self.assertEqual(result.returncode, 1 if wrong else 0, result.stdout)
                if wrong:
                    self.assertIn(f"{path}:2: {line}", result.stdout)

    def test_a_folder_without_level_is_named(self):
        with tempfile.TemporaryDirectory() as root:
            (Path(root) / "src/onvif").mkdir(parents=True)
            (Path(root) / "src/onvif/a.cpp").write_text("int x;\n")
            result = run(root)
            self.assertEqual(result.returncode, 1)
            self.assertIn("src/onvif has no level", result.stdout)


if __name__ == "__main__":
    unittest.main()
