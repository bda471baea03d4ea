"""camsim checked on its own, from snav-pc with a minimal probe (no snav needed)."""

import os
import signal
import socket
import subprocess
import sys
import unittest
from collections import defaultdict

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
from labkit import PC_A, PC_B, device, mac_hex, ns_run, raw_answer, wire  # noqa: E402

FULL = "00-02-D1-00-00-01"
FAR = "00-02-D1-00-00-02"
ZERO = "00-02-D1-00-00-03"
SEQ = "00-02-D1-00-00-04"
TYPE7 = "00-02-D1-00-00-05"
SILENT = "00-02-D1-00-00-06"
TRAIL = "00-02-D1-00-00-07"
NOCONT = "00-02-D1-00-00-08"
UNKSUB = "00-02-D1-00-00-09"
PAD = "00-02-D1-00-00-0A"
TWICE = "00-02-D1-00-00-0B"
RAWTXN = "00-02-D1-00-00-0C"
RAW = "00-02-D1-00-00-0D"
LATE = "00-02-D1-00-00-0E"
B1 = "00-02-D1-00-01-01"
B2 = "00-02-D1-00-01-02"
IGNORE = "00-02-D1-00-01-03"

RAWTXN_BYTES = raw_answer(RAWTXN, "192.168.0.62", "ORNX-QDraw1")
RAW_BYTES = bytes.fromhex("02deadbeef0102ab")

DEVICES = [
    device(FULL, "192.168.0.50", "ORNX-QD1234", product="Prod", http_port=8080,
           second_port=554, short_text="ab", flags=0x01020304, tag5=0xA1B2C3D4),
    device(FAR, "172.16.9.9", "ORNX-QDfar"),
    device(ZERO, "0.0.0.0", "ORNX-QDzero"),
    device(SEQ, ["169.254.10.20", "192.168.0.60"], "ORNX-QDseq"),
    device(TYPE7, "192.168.0.51", "ORNX-QD7", msg_type=7),
    device(SILENT, "192.168.0.52", "ORNX-QDs", misbehave={"silent": True}),
    device(TRAIL, "192.168.0.53", "ORNX-QDt", misbehave={"trailing": 2}),
    device(NOCONT, "192.168.0.54", "ORNX-QDn", misbehave={"no_container": True}),
    device(UNKSUB, "192.168.0.55", "ORNX-QDu", misbehave={"unknown_subtag": True}),
    device(PAD, "192.168.0.56", "ORNX-QDp", misbehave={"pad_to": 400}),
    device(TWICE, "192.168.0.57", "ORNX-QD2x", misbehave={"answers": 2}),
    device(RAWTXN, "192.168.0.62", "ORNX-QDraw1",
           misbehave={"raw_hex": RAWTXN_BYTES.hex(), "raw_txn": True}),
    device(RAW, "192.168.0.63", "ORNX-QDraw2", misbehave={"raw_hex": RAW_BYTES.hex()}),
    device(LATE, "192.168.0.64", "ORNX-QDlate", misbehave={"delay_ms": 300}),
    device(B1, "10.20.1.1", "ORNX-QDb1", segment="b"),
    device(B2, "10.20.1.2", "ORNX-QDb2", segment="b"),
    device(IGNORE, "10.20.1.3", "ORNX-QDig", segment="b", misbehave={"ignore_mac_filter": True}),
]
BY_MAC = {mac_hex(d["mac"]): d for d in DEVICES}

TXN_A, TXN_B, TXN_MAC = 0x11223344, 0x55667788, 0x0A0B0C0D
DEVICE_PORT = 10000


def setUpModule():
    labkit.use_lab()


def item_map(data):
    return {tag: value for tag, value in wire.iter_items(data)}


def answer_mac(rec):
    mac = item_map(rec["data"]).get(wire.TAG_MAC)
    return mac.hex().upper() if mac else rec["src"]


def by_device(answers):
    out = defaultdict(list)
    for rec in answers:
        out[answer_mac(rec)].append(rec)
    return out


class Responder(unittest.TestCase):
    """One camsim, probed once per segment; each test checks one aspect."""

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, DEVICES)
        cls.a = labkit.probe(PC_A, txn=TXN_A)
        cls.b = labkit.probe(PC_B, txn=TXN_B)
        acked = sum(r["acked"] for r in cls.a + cls.b)
        cls.journal = cls.cam.wait_journal(lambda j: len(labkit.acks(j)) >= acked)

    def test_each_device_answers_every_query_on_its_own_segment_only(self):
        a, b = by_device(self.a), by_device(self.b)
        per_query = {SILENT: 0, TWICE: 2}
        for key, d in BY_MAC.items():
            with self.subTest(mac=d["mac"]):
                n = 3 * per_query.get(d["mac"], 1)
                seen_a = a.get(key, []) if d["mac"] != RAW else a.get("192.168.0.63", [])
                seen_b = b.get(key, [])
                self.assertEqual((len(seen_a), len(seen_b)),
                                 (n, 0) if d["segment"] == "a" else (0, n))

    def test_full_answer_bytes(self):
        (first, *_), txn = by_device(self.a)[mac_hex(FULL)], TXN_A
        expected = bytes.fromhex(
            "02" + txn.to_bytes(4, "little").hex()
            + "010b" + b"ORNX-QD1234".hex()
            + "0206" + "0002d1000001"
            + "0304" + "c0a80032"
            + "0418" + "0602901f" + "07022a02" + "08026162" + "0904" + b"Prod".hex()
            + "100404030201"
            + "0504d4c3b2a1")
        self.assertEqual(first["data"].hex(), expected.hex())
        self.assertEqual((first["src"], first["sport"]), ("192.168.0.50", DEVICE_PORT))

    def test_source_and_carried_address(self):
        # (mac, [(source ip, ip item)] in arrival order)
        cases = [
            (FAR, [("172.16.9.9", "172.16.9.9")] * 3),
            (ZERO, [("192.168.0.2", "0.0.0.0")] * 3),
            (SEQ, [("169.254.10.20", "169.254.10.20")] + [("192.168.0.60", "192.168.0.60")] * 2),
            (B1, [("10.20.1.1", "10.20.1.1")] * 3),
        ]
        every = by_device(self.a + self.b)
        for mac, expected in cases:
            with self.subTest(mac=mac):
                got = [(r["src"], socket.inet_ntoa(item_map(r["data"])[wire.TAG_IP]))
                       for r in every[mac_hex(mac)]]
                self.assertEqual(got, expected)
                self.assertTrue(all(r["sport"] == DEVICE_PORT for r in every[mac_hex(mac)]))

    def test_misbehaviours(self):
        a = by_device(self.a)
        normal = len(raw_answer(TRAIL, "192.168.0.53", "ORNX-QDt"))

        def container_tags(data):
            return [t for t, _ in wire.iter_items(item_map(data)[wire.TAG_CONTAINER], 0)]

        cases = [
            (TYPE7, lambda d: d[0] == 7),
            (TRAIL, lambda d: len(d) == normal + 2 and d[-2:] == b"\0\0"),
            (NOCONT, lambda d: [t for t, _ in wire.iter_items(d)] == [1, 2, 3]),
            (UNKSUB, lambda d: container_tags(d) == [6, 7, 8, 9, 16, 0x63]),
            (PAD, lambda d: len(d) == 400),
            (RAWTXN, lambda d: d == RAWTXN_BYTES[:1] + TXN_A.to_bytes(4, "little")
             + RAWTXN_BYTES[5:]),
            (FULL, lambda d: d[1:5] == TXN_A.to_bytes(4, "little")),
        ]
        for mac, check in cases:
            with self.subTest(mac=mac):
                datas = [r["data"] for r in a[mac_hex(mac)]]
                self.assertEqual(len(datas), 3)
                for d in datas:
                    self.assertTrue(check(d), d.hex())
        with self.subTest("raw bytes sent verbatim"):
            self.assertEqual([r["data"] for r in a["192.168.0.63"]], [RAW_BYTES] * 3)

    def test_delayed_device_does_not_hold_up_the_others(self):
        order = [answer_mac(r) for r in self.a]
        late = [i for i, m in enumerate(order) if m == mac_hex(LATE)]
        others = [i for i, m in enumerate(order) if m != mac_hex(LATE)]
        self.assertEqual(len(late), 3)
        self.assertLess(max(others), min(late))

    def test_journal_records_queries_acks_and_answers(self):
        j = self.journal
        runs = ((PC_A, "cam-a", TXN_A, self.a), (PC_B, "cam-b", TXN_B, self.b))
        for src, iface, txn, probe in runs:
            with self.subTest(src=src):
                qs = labkit.queries(j, src)
                self.assertEqual([(q["iface"], q["len"], q["txn"], q["mac"], q["to_device"])
                                  for q in qs], [(iface, 5, txn, None, None)] * 3)
                self.assertEqual(len({q["sport"] for q in qs}), 1)
                self.assertEqual(qs[0]["hex"], "01" + txn.to_bytes(4, "little").hex())
                # Every ack the probe sent was received at the answering address.
                acked = sorted(r["src"] for r in probe if r["acked"])
                got = sorted(e["to_device"] for e in labkit.acks(j, src))
                self.assertEqual(got, acked)
                self.assertTrue(acked)
                port = qs[0]["sport"]
                sent = [e for e in labkit.answers(j) if e["to"] == f"{src}:{port}"]
                self.assertEqual(len(sent), len(probe))
                self.assertEqual(sorted(e["src"] for e in sent), sorted(r["src"] for r in probe))


class MacQuery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, DEVICES)

    def test_only_the_asked_mac_answers_plus_ignore_filter_devices(self):
        cases = [
            (PC_A, FULL, {FULL}),
            (PC_B, B2, {B2, IGNORE}),
            (PC_A, IGNORE, set()),          # wrong segment for that device
            (PC_B, "00-02-D1-99-99-99", {IGNORE}),
        ]
        for src, mac, expected in cases:
            with self.subTest(src=src, mac=mac):
                mark = self.cam.mark()
                got = labkit.probe(src, mac=mac, txn=TXN_MAC, wait=0.5)
                self.assertEqual(set(by_device(got)), {mac_hex(m) for m in expected})
                qs = labkit.queries(self.cam.since(mark), src)
                self.assertEqual([(q["len"], q["mac"]) for q in qs], [(13, mac_hex(mac))] * 3)
                self.assertEqual(qs[0]["hex"][10:], "0206" + mac_hex(mac).lower())


class ScenarioParsing(unittest.TestCase):
    def test_mac_forms(self):
        cases = [
            ("00-02-D1-11-22-33", "0002d1112233"),
            ("00:02:d1:11:22:33", "0002d1112233"),
            ("0002D1112233", "0002d1112233"),
            ("0002d1abcdef", "0002d1abcdef"),
            ("00-02-D1:11-22-33", None),
            ("00-02-D1-11-22", None),
            ("0002D11122334", None),
            ("00-02-D1-11-22-3G", None),
            (112233, None),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                if expected is None:
                    with self.assertRaises(ValueError):
                        labkit.parse_mac(text)
                else:
                    self.assertEqual(labkit.parse_mac(text).hex(), expected)


class Lifecycle(unittest.TestCase):
    def cam_addresses(self, iface):
        out = ns_run(labkit.CAM_NS, "ip", "-o", "-4", "addr", "show", "dev", iface, check=True).stdout
        return {line.split()[3] for line in out.splitlines()}

    def test_addresses_added_while_running_and_only_ours_removed(self):
        # An address that existed before camsim must survive it.
        ns_run(labkit.CAM_NS, "ip", "addr", "add", "192.168.0.77/32", "dev", "cam-a", check=True)
        self.addCleanup(ns_run, labkit.CAM_NS, "ip", "addr", "del", "192.168.0.77/32", "dev", "cam-a")
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                cam = labkit.Camsim([
                    device(FULL, "192.168.0.77", "ORNX-QD1"),
                    device(SEQ, ["169.254.10.20", "192.168.0.60"], "ORNX-QD2"),
                    device(ZERO, "0.0.0.0", "ORNX-QD3"),
                    device(B1, "172.16.0.9", "ORNX-QD4", segment="b"),
                ])
                self.addCleanup(cam.cleanup)
                cam.start()
                self.assertEqual(self.cam_addresses("cam-a"),
                                 {"192.168.0.2/24", "192.168.0.77/32", "169.254.10.20/32",
                                  "192.168.0.60/32"})
                self.assertEqual(self.cam_addresses("cam-b"), {"10.20.0.2/16", "172.16.0.9/32"})
                self.assertEqual(cam.stop(sig), 0)
                self.assertEqual(self.cam_addresses("cam-a"),
                                 {"192.168.0.2/24", "192.168.0.77/32"})
                self.assertEqual(self.cam_addresses("cam-b"), {"10.20.0.2/16"})

    def test_refuses_bad_input_and_the_host_namespace(self):
        good = labkit.Camsim([device(FULL, "192.168.0.50", "ORNX-QD1")])
        self.addCleanup(good.cleanup)
        good.scenario.write_text('{"devices": [{"mac": "00-02-D1-00-00-01", '
                                 '"ip": "192.168.0.50", "model": "x"}]}')
        bad = good.dir / "bad.json"
        cases = [
            ("mac", '{"devices": [{"mac": "00-02", "ip": "1.2.3.4", "model": "x"}]}', True),
            ("ip", '{"devices": [{"mac": "000000000001", "ip": "1.2.3", "model": "x"}]}', True),
            ("misbehaviour", '{"devices": [{"mac": "000000000001", "ip": "1.2.3.4", '
                             '"model": "x", "misbehave": {"explode": true}}]}', True),
            ("json", '{"devices": [', True),
            ("host namespace", None, False),
        ]
        for name, text, in_lab in cases:
            with self.subTest(name):
                path = good.scenario
                if text is not None:
                    bad.write_text(text)
                    path = bad
                cmd = [labkit.PYTHON, str(labkit.CAMSIM), "--scenario", str(path),
                       "--journal", str(good.dir / "j.jsonl")]
                if in_lab:
                    cmd = ["ip", "netns", "exec", labkit.CAM_NS, *cmd]
                r = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn("camsim:", r.stderr)
        self.assertEqual(self.cam_addresses("cam-a"), {"192.168.0.2/24"})


if __name__ == "__main__":
    unittest.main()
