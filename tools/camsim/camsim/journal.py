"""JSON-lines record of what the simulated devices saw and sent."""

import json
import time


class Journal:
    def __init__(self, path):
        self._f = open(path, "w", encoding="utf-8")

    def write(self, **record):
        record.setdefault("ts", time.time())
        # Flushed per line: tests and benches read it while camsim runs.
        self._f.write(json.dumps(record, separators=(",", ":")) + "\n")
        self._f.flush()

    def close(self):
        if not self._f.closed:
            self._f.close()
