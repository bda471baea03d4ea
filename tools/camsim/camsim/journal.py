"""JSON-lines record of what the simulated devices saw and sent."""

import json
import threading
import time


class Journal:
    def __init__(self, path):
        self._f = open(path, "w", encoding="utf-8")
        self._lock = threading.Lock()   # the FTP thread writes too

    def write(self, **record):
        record.setdefault("ts", time.time())
        # Flushed per line: tests and benches read it while camsim runs.
        line = json.dumps(record, separators=(",", ":")) + "\n"
        with self._lock:
            self._f.write(line)
            self._f.flush()

    def close(self):
        if not self._f.closed:
            self._f.close()
