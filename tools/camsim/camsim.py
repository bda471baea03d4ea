#!/usr/bin/python3
"""Entry point: camsim.py --scenario FILE.json --journal FILE.jsonl [--ready-file PATH]"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from camsim.app import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
