"""`snav discover` against simulated devices on two LAN segments."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
from labkit import PC_A, PC_B, device, discover, mac_hex, raw_answer, wire  # noqa: E402

WAIT = 1.5


def setUpModule():
    labkit.require_root()
    labkit.require_snav()
    labkit.use_lab()


def by_mac(devices):
    return {d["mac"]: d for d in devices}


def acked_ips(entries):
    return {e["to_device"] for e in labkit.acks(entries)}


# --------------------------------------------------------------- both segments

FIRST = "00-02-D1-11-22-33"
B_FULL = "00-02-D1-22-00-01"
LONG_MODEL = "ORNX-QD" + "".join(chr(ord("a") + i % 26) for i in range(53))   # 60 bytes

# (mac, segment, ip, model as sent, listed by default, model snav shows)
CATALOGUE = [
    ("00-02-D1-10-00-01", "a", "192.168.0.51", "AB-XQ100", True, "AB-XQ100"),
    ("00-02-D1-10-00-02", "a", "192.168.0.52", "X7PAB9", True, "X7PAB9"),
    ("00-02-D1-10-00-03", "a", "192.168.0.53", "ZZ--QD55", True, "ZZ--QD55"),
    ("00-02-D1-10-00-04", "a", "192.168.0.54", "-YY-QD9", True, "-YY-QD9"),
    ("00-02-D1-10-00-05", "b", "10.20.1.5", "AA-ORNX", True, "AA-ORNX"),
    ("00-02-D1-10-00-06", "b", "10.20.1.6", "ACME-ZZ100", False, "ACME-ZZ100"),
    ("00-02-D1-10-00-07", "b", "10.20.1.7", "QD100-ACME", False, "QD100-ACME"),
    ("00-02-D1-10-00-08", "a", "192.168.0.58", "ZZ-XD-QD1", False, "ZZ-XD-QD1"),
    ("00-02-D1-10-00-09", "a", "192.168.0.59", "AA-ORNXB", True, "AA-ORNXB"),
    # Normalisation (names chosen to pass the filter as received).
    ("00-02-D1-10-00-11", "a", "192.168.0.61", "KM1100XXA-ORNX", True, "RB6620XXA-ORNX"),
    ("00-02-D1-10-00-12", "a", "192.168.0.62", "KM1100XXB-ORNX", True, "RB6610XXB-ORNX"),
    ("00-02-D1-10-00-13", "b", "10.20.1.13", "KM1100-QD7", True, "RB6610-QD7"),
    ("00-02-D1-10-00-14", "b", "10.20.1.14", "RB5100-ORNX", True, "RB5500-ORNX"),
    ("00-02-D1-10-00-15", "a", "192.168.0.65", LONG_MODEL, True, LONG_MODEL[:40]),
    # Another subnet on the PC's segment: still found, through that segment.
    ("00-02-D1-10-00-16", "b", "172.16.5.5", "ORNX-QDfar", True, "ORNX-QDfar"),
]
ZERO_MAC = "00-02-D1-10-00-20"
SECOND, THIRD = "00-02-D1-10-00-21", "00-02-D1-10-00-22"

BOTH_SEGMENTS = [
    device(FIRST, "192.168.0.50", "ORNX-QD1234", product="Cam One", http_port=80,
           second_port=554, short_text="ab", flags=5),
    device(B_FULL, "10.20.1.1", "ORNX-QDb1", segment="b", product="P" * 40, http_port=8080,
           second_port=65535, short_text="abcde", flags=0xFFFFFFFF, tag5=42),
    device(ZERO_MAC, "0.0.0.0", "ORNX-QDzero"),
    # Later first answers, to check the listing order.
    device(SECOND, "192.168.0.70", "ORNX-QDsecond", misbehave={"delay_ms": 300}),
    device(THIRD, "192.168.0.71", "ORNX-QDthird", misbehave={"delay_ms": 600}),
] + [device(mac, ip, model, segment=seg) for mac, seg, ip, model, _, _ in CATALOGUE]

# Where acks may go: device addresses, or the segment's own address for 0.0.0.0.
SEGMENT_OF_IP = {d["ip"]: d["segment"] for d in BOTH_SEGMENTS if d["ip"] != "0.0.0.0"}
SEGMENT_OF_IP.update({ip: seg for seg, ip in labkit.CAM_BASE.items()})


class BothSegments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, BOTH_SEGMENTS)
        mark = cls.cam.mark()
        cls.default, _ = discover(wait=WAIT, json_flag="global")
        cls.journal = cls.cam.settled_journal()[mark:]
        cls.all_models, _ = discover("--all-models", wait=WAIT, json_flag="local")
        cls.table = labkit.run_snav("discover", "--wait", WAIT)

    def test_full_records_from_each_segment(self):
        expected = [
            {"mac": FIRST, "ip": "192.168.0.50", "model": "ORNX-QD1234", "product": "Cam One",
             "http_port": 80, "second_port": 554, "short_text": "ab", "flags": 5,
             "link_local": False, "protocol": "native"},
            {"mac": B_FULL, "ip": "10.20.1.1", "model": "ORNX-QDb1", "product": "P" * 40,
             "http_port": 8080, "second_port": 65535, "short_text": "abcde",
             "flags": 0xFFFFFFFF, "link_local": False, "protocol": "native"},
        ]
        got = by_mac(self.default)
        for record in expected:
            with self.subTest(mac=record["mac"]):
                self.assertEqual(got.get(record["mac"]), record)

    def test_one_record_per_mac(self):
        for name, devices in (("default", self.default), ("all-models", self.all_models)):
            with self.subTest(name):
                macs = [d["mac"] for d in devices]
                self.assertEqual(len(macs), len(set(macs)), macs)

    def test_model_filter_and_normalisation(self):
        default, everything = by_mac(self.default), by_mac(self.all_models)
        for mac, _, ip, sent, accepted, shown in CATALOGUE:
            with self.subTest(model=sent):
                self.assertEqual(mac in default, accepted)
                self.assertIn(mac, everything)
                for listing in (default, everything):
                    if mac in listing:
                        self.assertEqual((listing[mac]["model"], listing[mac]["ip"]), (shown, ip))

    def test_device_without_address_is_not_listed(self):
        for name, devices in (("default", self.default), ("all-models", self.all_models)):
            with self.subTest(name):
                self.assertNotIn(ZERO_MAC, by_mac(devices))
                self.assertNotIn("0.0.0.0", [d["ip"] for d in devices])

    def test_listed_in_order_of_first_answer(self):
        order = [d["mac"] for d in self.default]
        self.assertLess(order.index(FIRST), order.index(SECOND))
        self.assertLess(order.index(SECOND), order.index(THIRD))

    def test_table_output(self):
        self.assertEqual(self.table.rc, 0, self.table.describe())
        for mac, _, ip, _, accepted, _ in CATALOGUE:
            with self.subTest(ip=ip):
                self.assertEqual(ip in self.table.stdout.split(), accepted, self.table.stdout)
        self.assertIn("192.168.0.50", self.table.stdout)
        self.assertNotIn("0.0.0.0", self.table.stdout)
        # A 40-character product is cut to keep the table in 80 columns.
        lines = self.table.stdout.splitlines()
        self.assertLessEqual(max(len(line) for line in lines), 80, self.table.stdout)
        self.assertTrue(any(line.rstrip().endswith("~  80") or "P~" in line for line in lines), self.table.stdout)

    def test_found_devices_are_kept_for_completion(self):
        with tempfile.TemporaryDirectory() as cache:
            run = labkit.ns_run(labkit.PC_NS, "env", f"XDG_CACHE_HOME={cache}", labkit.require_snav(),
                                "discover", "--wait", WAIT)
            self.assertEqual(run.returncode, 0, run.stderr)
            path = os.path.join(cache, "snav", "devices")
            self.assertEqual(os.stat(os.path.dirname(path)).st_mode & 0o777, 0o700)
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        self.assertTrue(lines[0].startswith("# "), lines)
        kept = {line.split()[1]: line.split() for line in lines[1:]}
        self.assertEqual(kept[FIRST], ["192.168.0.50", FIRST, "native"])
        self.assertEqual(kept[B_FULL], ["10.20.1.1:8080", B_FULL, "native"])
        self.assertEqual(set(kept), {d["mac"] for d in self.default})

    def test_three_identical_broadcast_queries_per_interface(self):
        for src, iface in ((PC_A, "cam-a"), (PC_B, "cam-b")):
            with self.subTest(src=src):
                qs = labkit.queries(self.journal, src)
                self.assertEqual([(q["iface"], q["len"], q["to_device"]) for q in qs],
                                 [(iface, 5, None)] * 3)
                self.assertEqual(len({q["txn"] for q in qs}), 1, qs)
                self.assertEqual(len({q["sport"] for q in qs}), 1, qs)

    def test_answers_are_acknowledged_with_a_query_transaction(self):
        # Any transaction number this run sent qualifies, on either interface.
        sent = {q["txn"] for q in labkit.queries(self.journal)}
        for src, seg in ((PC_A, "a"), (PC_B, "b")):
            with self.subTest(src=src):
                acks = labkit.acks(self.journal, src)
                self.assertTrue(acks, "no acknowledgement received")
                for ack in acks:
                    self.assertEqual(ack["len"], 5)
                    self.assertIn(ack["txn"], sent)
                    self.assertEqual(SEGMENT_OF_IP.get(ack["to_device"]), seg, ack)
                self.assertIn({"a": "192.168.0.50", "b": "10.20.1.1"}[seg],
                              {a["to_device"] for a in acks})


# ----------------------------------------------------------------- MAC search

MAC_A, MAC_OTHER, MAC_IGNORE = "00-02-D1-30-00-01", "00-02-D1-30-00-02", "00-02-D1-30-00-03"
MAC_B = "00-02-D1-30-00-04"
MAC_SEARCH = [
    device(MAC_A, "192.168.0.81", "ORNX-QDm1"),
    device(MAC_OTHER, "192.168.0.82", "ORNX-QDm2"),
    device(MAC_IGNORE, "192.168.0.83", "ORNX-QDm3", misbehave={"ignore_mac_filter": True}),
    device(MAC_B, "10.20.3.4", "ORNX-QDm4", segment="b"),
]


class MacSearch(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, MAC_SEARCH)

    def test_lists_only_the_asked_mac_and_queries_carry_it(self):
        cases = [
            (MAC_A, [MAC_A]),
            (MAC_B, [MAC_B]),
            ("00-02-D1-30-00-99", []),
        ]
        for mac, expected in cases:
            with self.subTest(mac=mac):
                mark = self.cam.mark()
                devices, _ = discover("--mac", mac, wait=WAIT)
                self.assertEqual([d["mac"] for d in devices], expected)
                entries = self.cam.since(mark)
                # The filter-ignoring device did answer: snav had to drop it.
                self.assertIn(mac_hex(MAC_IGNORE),
                              {e["device"] for e in labkit.answers(entries)})
                for src in (PC_A, PC_B):
                    qs = labkit.queries(entries, src)
                    self.assertEqual([(q["len"], q["mac"]) for q in qs],
                                     [(13, mac_hex(mac))] * 3, src)
                    self.assertEqual(qs[0]["hex"][10:14], "0206")


# ------------------------------------------------------------ malformed answers

def corrupt(mac, ip, model, how):
    data = bytearray(raw_answer(mac, ip, model))
    items, i = [], 5
    for tag, value in wire.iter_items(bytes(data)):
        items.append((tag, i))
        i += 2 + len(value)
    pos = dict(items)
    if how == "mac length 5":
        p = pos[wire.TAG_MAC]
        data[p + 1] = 5
        del data[p + 2]
    elif how == "ip length 3":
        p = pos[wire.TAG_IP]
        data[p + 1] = 3
        del data[p + 2]
    elif how == "model overruns":
        data[pos[wire.TAG_MODEL] + 1] = 200
    elif how == "unknown top-level tag":
        data += bytes((9, 4, 1, 2, 3, 4))
    elif how == "header only":
        del data[5:]
    elif how == "short":
        del data[3:]
    elif how != "intact":
        raise ValueError(how)
    return bytes(data)


GOOD_A, GOOD_B = "00-02-D1-40-00-01", "00-02-D1-40-00-02"
# (mac, ip, scenario extras, listed)
MALFORMED = [
    ("00-02-D1-40-00-10", "192.168.0.110", {"misbehave": {"trailing": 1}}, False),
    ("00-02-D1-40-00-11", "192.168.0.111", {"misbehave": {"trailing": 2}}, False),
    ("00-02-D1-40-00-12", "192.168.0.112", {"misbehave": {"no_container": True}}, False),
    ("00-02-D1-40-00-13", "10.20.4.13", {"http_port": 0, "segment": "b"}, False),
    ("00-02-D1-40-00-14", "192.168.0.114", {"misbehave": {"silent": True}}, False),
    ("00-02-D1-40-00-15", "192.168.0.115", {"raw": "mac length 5"}, False),
    ("00-02-D1-40-00-16", "192.168.0.116", {"raw": "ip length 3"}, False),
    ("00-02-D1-40-00-17", "10.20.4.17", {"raw": "model overruns", "segment": "b"}, False),
    ("00-02-D1-40-00-18", "192.168.0.118", {"raw": "unknown top-level tag"}, False),
    ("00-02-D1-40-00-19", "192.168.0.119", {"raw": "header only"}, False),
    ("00-02-D1-40-00-1A", "192.168.0.120", {"raw": "short"}, False),
    # Controls: the same paths carrying acceptable answers.
    ("00-02-D1-40-00-20", "192.168.0.130", {"raw": "intact"}, True),
    ("00-02-D1-40-00-21", "192.168.0.131", {"misbehave": {"unknown_subtag": True},
                                            "http_port": 81, "second_port": 82,
                                            "short_text": "xy", "product": "Prod",
                                            "flags": 3}, True),
    ("00-02-D1-40-00-22", "10.20.4.22", {"tag5": 7, "segment": "b"}, True),
]
OVERSIZED = "00-02-D1-40-00-30"


def malformed_scenario():
    devices = [device(GOOD_A, "192.168.0.100", "ORNX-QDgood"),
               device(GOOD_B, "10.20.4.1", "ORNX-QDgood", segment="b"),
               device(OVERSIZED, "192.168.0.140", "ORNX-QDbig", misbehave={"pad_to": 600})]
    for mac, ip, extra, _ in MALFORMED:
        extra = dict(extra)
        how = extra.pop("raw", None)
        if how:
            data = corrupt(mac, ip, "ORNX-QDraw", how)
            extra["misbehave"] = {"raw_hex": data.hex(), "raw_txn": True}
        devices.append(device(mac, ip, "ORNX-QDbad", **extra))
    return devices


class MalformedAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, malformed_scenario())
        mark = cls.cam.mark()
        cls.devices, cls.result = discover(wait=WAIT)
        cls.journal = cls.cam.settled_journal()[mark:]

    def test_good_devices_survive_their_broken_neighbours(self):
        self.assertTrue({GOOD_A, GOOD_B} <= set(by_mac(self.devices)), self.result.describe())

    def test_each_answer_kind_is_accepted_or_rejected(self):
        listed, ips, acked = by_mac(self.devices), {d["ip"] for d in self.devices}, \
            acked_ips(self.journal)
        for mac, ip, extra, accepted in MALFORMED:
            with self.subTest(mac=mac, case=extra):
                self.assertEqual(mac in listed, accepted)
                self.assertEqual(ip in ips, accepted)
                # Only an accepted answer is acknowledged.
                self.assertEqual(ip in acked, accepted)

    def test_unknown_sub_item_at_the_end_keeps_the_known_ones(self):
        d = by_mac(self.devices).get("00-02-D1-40-00-21")
        self.assertIsNotNone(d)
        self.assertEqual((d["http_port"], d["second_port"], d["short_text"], d["product"],
                          d["flags"]), (81, 82, "xy", "Prod", 3))

    def test_oversized_answer_does_not_break_the_listing(self):
        d = by_mac(self.devices).get(OVERSIZED)
        if d is not None:
            self.assertLessEqual(len(d["model"]), 40)
            self.assertEqual(d["ip"], "192.168.0.140")
        self.assertIn(GOOD_A, by_mac(self.devices))


# ----------------------------------------------------------------- link-local

MOVED, STAYS = "00-02-D1-50-00-01", "00-02-D1-50-00-02"


class LinkLocal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, [
            device(MOVED, ["169.254.10.20", "192.168.0.60"], "ORNX-QDll"),
            device(STAYS, "169.254.10.30", "ORNX-QDll2"),
        ])
        cls.devices, cls.result = discover(wait=WAIT)

    def test_device_seen_link_local_first_is_listed_once_at_its_later_address(self):
        moved = [d for d in self.devices if d["mac"] == MOVED]
        self.assertEqual([(d["ip"], d["link_local"]) for d in moved], [("192.168.0.60", True)],
                         self.result.describe())

    def test_device_only_seen_link_local_is_listed(self):
        stays = [d for d in self.devices if d["mac"] == STAYS]
        self.assertEqual([d["ip"] for d in stays], ["169.254.10.30"], self.result.describe())


if __name__ == "__main__":
    unittest.main()
