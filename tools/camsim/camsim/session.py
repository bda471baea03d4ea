"""Status pages and live tests of one device (both firmware generations).

Status replies are short texts whose 2nd and 3rd characters are a code:
a scripted entry of two characters is sent as 'CC' CR LF, any other entry
verbatim. Scripted sequences advance per read; the last entry repeats.
"""

from urllib.parse import unquote_to_bytes

ADMIN = "/cgi-bin/admin/"
STATUS_PAGES = {
    ADMIN + "ddnsupdate_stat.cgi": "ddnsupdate",
    ADMIN + "upnppf_stat.cgi": "upnppf",
    ADMIN + "net_conn_type.cgi": "net_conn_type",
    ADMIN + "pppoe_stat.cgi": "pppoe",
}
PPPOE_STOP = ADMIN + "pppoe_test_stop.cgi"
PPPOE_START = ADMIN + "pppoe_test_start.cgi"
PPPOE_RESULT = ADMIN + "pppoe_test_getresult.cgi"
SITE_SURVEY = ADMIN + "sitesurvey.cgi"
WLAN_CH = ADMIN + "wlan_ch.cgi"
WLCONN_START = ADMIN + "wlconn_test_start.cgi"
WLCONN_RESULT = ADMIN + "wlconn_test_getresult.cgi"

PATHS = set(STATUS_PAGES) | {PPPOE_STOP, PPPOE_START, PPPOE_RESULT, SITE_SURVEY, WLAN_CH,
                             WLCONN_START, WLCONN_RESULT}

PPPOE_WAIT, PPPOE_OK, PPPOE_BAD_ACCOUNT = "05", "00", "02"
WLCONN_WAIT = "02"
WLCONN_DEFAULTS = {"pending": 2, "code": "00", "detail": "OK", "auth": "Open", "keyindex": "1",
                   "text": None}


def code_text(entry):
    return f"'{entry}'\r\n" if len(entry) == 2 else entry


def scripted(seq, k):
    return seq[min(k, len(seq) - 1)]


class SessionState:
    def __init__(self, dev, session):
        self.dev = dev
        self.s = session
        self.pages = {name: ["00"] for name in STATUS_PAGES.values()}
        self.pages.update(session.get("status_pages", {}))
        self.reads = {name: 0 for name in self.pages}
        self.pppoe_reads = 0
        self.pppoe_candidate = None
        self.wlconn = {**WLCONN_DEFAULTS, **session.get("wlconn", {})}
        for key in ("code", "detail"):
            if isinstance(self.wlconn[key], str):
                self.wlconn[key] = [self.wlconn[key]]
        self.wlconn_reads = 0
        self.wlconn_starts = 0

    def page(self, path, raw_query, body, journal):
        """(status, body text or None); journal(event, **fields) records test actions.
        Test commands may come as a GET query or as a POST body."""
        name = STATUS_PAGES.get(path)
        if name is not None:
            seq = self.pages.get(name)
            if seq is None:
                return 404, None
            k = self.reads[name]
            self.reads[name] = k + 1
            return 200, code_text(scripted(seq, k))
        if path == PPPOE_STOP:
            journal("pppoe_test", phase="stop")
            return 200, "OK\r\n"
        if path == PPPOE_START:
            p = self.dev.params
            self.pppoe_candidate = (p.get("network_pppoe_user", ""), p.get("network_pppoe_pass", ""))
            self.pppoe_reads = 0
            journal("pppoe_test", phase="start", user=self.pppoe_candidate[0],
                    password=self.pppoe_candidate[1])
            return 200, "OK\r\n"
        if path == PPPOE_RESULT:
            k = self.pppoe_reads
            self.pppoe_reads += 1
            code = self._pppoe_code(k)
            journal("pppoe_test", phase="result", code=code)
            return 200, code_text(code)
        if path in (SITE_SURVEY, WLAN_CH):
            text = self.s.get("site_survey" if path == SITE_SURVEY else "wlan_channels")
            return (404, None) if text is None else (200, text)
        if path == WLCONN_START:
            lines, fields = parse_wlconn(raw_query or body or b"")
            self.wlconn_reads = 0
            self.wlconn_starts += 1
            journal("wlconn_test", phase="start", fields=fields, lines=lines)
            return 200, "OK\r\n"
        if path == WLCONN_RESULT:
            k = self.wlconn_reads
            self.wlconn_reads += 1
            w = self.wlconn
            if k < w["pending"]:
                return 200, code_text(WLCONN_WAIT)
            if w["text"] is not None:
                return 200, w["text"]
            # code and detail may be sequences over the tests started.
            code = scripted(w["code"], self.wlconn_starts - 1)
            detail = scripted(w["detail"], self.wlconn_starts - 1)
            return 200, f"'{code} {detail}\n{w['auth']} {w['keyindex']}\n"
        return 404, None

    def _pppoe_code(self, k):
        account = self.s.get("pppoe_account")
        if account is None:
            return scripted(self.s.get("pppoe_test", [PPPOE_OK]), k)
        if k < self.s.get("pppoe_pending", 2):
            return PPPOE_WAIT
        right = (account["user"], account["pass"]) == self.pppoe_candidate
        return PPPOE_OK if right else PPPOE_BAD_ACCOUNT


def parse_wlconn(raw):
    """Lines of the test command (separated by LF) and their NAME=value fields,
    values exactly as sent (%xx decoded, quotes and backslashes kept)."""
    text = unquote_to_bytes(raw).decode("utf-8", "backslashreplace")
    lines = text.split("\n")
    fields = {}
    for line in lines:
        name, sep, value = line.partition("=")
        if sep:
            fields[name] = value
    return lines, fields
