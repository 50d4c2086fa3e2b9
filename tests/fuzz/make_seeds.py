#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/<target>/, one small file per seed.

The seeds are committed; this script documents how the binary ones were made and rebuilds them after a format
change. It only writes the files it names, so seeds added by hand (minimised finds) stay.
"""

import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"
OFFSET = 7  # the station's scramble offset


def encode(text: str) -> bytes:
    """shiftEncode of a Latin-1 text."""
    return bytes(ord(c) - OFFSET for c in text)


def write(target: str, name: str, data: bytes) -> None:
    assert len(data) < 4096, (target, name, len(data))
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


# ---- settings files: the scrambled bytes of a value
def settings_seeds() -> None:
    for name, value in [
        ("unit-id", "U1"),
        ("server-host", "localhost"),
        ("server-host-with-port", "localhost:8080"),
        ("server-host-trailing-slash", "127.0.0.1/"),
        ("terminal-address", "127.0.0.1"),
        ("value-with-spaces-around", " 127.0.0.5 "),
        ("ends-with-crlf", "127.0.0.1\r\n"),
        ("server-https", "https://presensi.example.go.id"),
        ("server-https-port-path", "HTTPS://127.0.0.1:8443/api/"),
        ("server-ipv6-port", "[::1]:8080"),
        ("server-http-written", "http://presensi.example.go.id"),
        ("server-user-info", "kantor:sandi@presensi:80"),
        ("server-port-too-large", "presensi:65536"),
        ("terminal-list", "10.0.0.5=Pintu Utara\n 10.0.0.6 \n\n10.0.0.7=Gudang=Belakang"),
        ("terminal-list-one-named", "10.0.0.5=Lobi\n"),
        ("terminal-list-twice", "mesin-a\nMESIN-A\n"),
    ]:
        write("settings", name, encode(value))
    write("settings", "empty", b"")
    write("settings", "highest-decodable-byte", bytes([0xFF - OFFSET]))
    write("settings", "first-undecodable-byte", bytes([0xFF - OFFSET + 1]))
    write("settings", "every-byte", bytes(range(256)))
    write("settings", "utf8-text", "Bogor–Jawa Barat ☺".encode("utf-8"))
    write("settings", "lone-surrogate-utf8", b"\xed\xa0\x80ab")


# ---- the record target: a stored form, or the fields of a punch
def record_fields(enroll: bytes, year: int, month: int, day: int, hour: int, minute: int, second: int,
                  unit: bytes, utf8: bool = False) -> bytes:
    return (bytes([1 if utf8 else 0, len(enroll)]) + enroll
            + struct.pack(">6i", year, month, day, hour, minute, second) + bytes([len(unit)]) + unit)


def record_seeds() -> None:
    for name, text in [
        ("stored-typical", "25|2024-12-05|07:05:09|U1"),
        ("stored-unit-with-bar", "25|2024-12-05|07:05:09|U|1"),
        ("stored-three-pieces", "25|2024-12-05|07:05:09"),
        ("stored-spaces-inside", "2 5|2024-12-05|07:05:09|Unit A"),
    ]:
        write("record", name, encode(text))
    write("record", "stored-undecodable", b"\x2b\xfa\x2e")
    write("record", "fields-typical", record_fields(b"25", 2024, 12, 5, 7, 5, 9, b"U1"))
    write("record", "fields-first-of-year", record_fields(b"1", 2025, 1, 1, 0, 0, 0, b"4301"))
    write("record", "fields-leading-spaces", record_fields(b"   25", 2024, 12, 5, 23, 59, 59, b"U1   "))
    write("record", "fields-short-year", record_fields(b"7", 24, 2, 29, 12, 0, 0, b"U1"))
    write("record", "fields-five-digit-year", record_fields(b"7", 12024, 2, 29, 12, 0, 0, b"U1"))
    write("record", "fields-month-100", record_fields(b"7", 2024, 100, 5, 12, 0, 0, b"U1"))
    write("record", "fields-negative", record_fields(b"7", -1, -5, -2147483648, -1, -10, 100, b"U1"))
    write("record", "fields-unit-with-bar", record_fields(b"25", 2024, 12, 5, 7, 5, 9, b"U|1"))
    write("record", "fields-unscramblable-tab", record_fields(b"2\t5", 2024, 12, 5, 7, 5, 9, b"U1"))
    write("record", "fields-utf8-unit", record_fields(b"25", 2024, 12, 5, 7, 5, 9, "Ünit☺".encode(), utf8=True))
    write("record", "fields-truncated", record_fields(b"25", 2024, 12, 5, 7, 5, 9, b"U1")[:9])


# ---- time replies and leading numbers
def time_seeds() -> None:
    for name, text in [
        ("typical-reply", '"08:05:09 25-12-2024"'),
        ("reply-with-trailer", " 23:59:59 31-12-1999 WIB\r\n"),
        ("nine-characters", "x08:05:09"),
        ("seven-then-colon", "x7::05:09x25x12x2024"),
        ("letters-in-fields", "xab:cd:efxghxijxklmn"),
        ("space-then-five", "x 5: 5: 5x 5x 5x 502"),
        ("hex-year", "x08:05:09x25x12x&H1F"),
        ("octal-year", "x08:05:09x25x12x&O17"),
        ("exponent-year", "x08:05:09x25x12x1e99"),
        ("html-error-page", "<html><body>500 Internal Server Error</body></html>"),
        ("empty", ""),
        ("huge-exponent", "1e999999999999999999"),
        ("tiny-exponent", "-1e-999999999999"),
        ("just-over-int32", "2147483648"),
        ("just-under-int32", "-2147483649"),
        ("int32-limit-by-exponent", "2.147483647e9"),
        ("long-digit-run", "9" * 400),
        ("half-to-even", "2.5"),
        ("negative-half", "-3.5"),
        ("spread-with-blanks", " -\t1 2\n.5 e 1"),
        ("hex-overflow", "&HFFFFFFFF"),
        ("hex-lower", "&h7fffffff"),
        ("octal-bad-digit", "&O78"),
        ("ampersand-other", "&X12"),
        ("exponent-without-digits", "5e+"),
        ("leading-zeros", "08"),
        ("dot-five", ".5"),
        ("fullwidth-digits", "１２"),
    ]:
        write("time", name, text.encode("utf-8"))


# ---- roster replies
def item(nip: str, nama: str, golongan: str, ruang: str, finger: str) -> str:
    return (f"<item><nip>{nip}</nip><nama>{nama}</nama><golongan>{golongan}</golongan>"
            f"<ruang>{ruang}</ruang><finger_id>{finger}</finger_id></item>")


def roster_seeds() -> None:
    decl = '<?xml version="1.0" encoding="utf-8"?>\n'
    two = item("198001012005011001", "Budi Santoso", "III", "a", "25") + item(
        "198202022006042002", "Siti Aminah", "IV", "b", "26")
    laughs = "".join(f'<!ENTITY l{i} "{("&l%d;" % (i - 1)) * 10}">' for i in range(1, 10))
    for name, text in [
        ("two-employees", decl + f"<xml>{two}</xml>"),
        ("no-declaration", f"<xml>{two}</xml>"),
        ("empty-roster", decl + "<xml></xml>"),
        ("nested-items", "<xml><item><nip>1</nip><item><nip>2</nip></item></item></xml>"),
        ("missing-children", "<xml><item><nama>Tanpa NIP</nama></item></xml>"),
        ("repeated-child", "<xml><item><nip>1</nip><nip>2</nip></item></xml>"),
        ("grandchild-not-child", "<xml><item><x><nip>9</nip></x></item></xml>"),
        ("text-with-markup", "<xml><item><nama>A<b>B</b>C</nama></item></xml>"),
        ("spaces-kept", "<xml><item><nama>  Ani  </nama><nip>\n 7 \n</nip></item></xml>"),
        ("character-references", "<xml><item><nama>&amp;&lt;&#65;&#x42;&#x1F600;</nama></item></xml>"),
        ("cdata", "<xml><item><nama><![CDATA[<not> &a tag]]></nama></item></xml>"),
        ("comments-and-pi", "<?pi x?><xml><!-- c --><item><nip>1<!-- x -->2</nip></item></xml>"),
        ("namespaced-item", '<xml xmlns:a="urn:a"><a:item><nip>1</nip></a:item><item/></xml>'),
        ("default-namespace", '<xml xmlns="urn:x"><item><nip>1</nip></item></xml>'),
        ("undeclared-prefix", "<xml><a:item><nip>1</nip></a:item></xml>"),
        ("billion-laughs", f'<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY l0 "lol">{laughs}]>'
                           "<xml><item><nama>&l9;</nama></item></xml>"),
        ("quadratic-blowup", f'<!DOCTYPE x [<!ENTITY a "{"a" * 1000}">]><xml><item><nama>'
                             + "&a;" * 400 + "</nama></item></xml>"),
        ("external-entity", '<?xml version="1.0"?><!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]>'
                            "<xml><item><nama>&e;</nama></item></xml>"),
        ("parameter-entity", '<!DOCTYPE x [<!ENTITY % p "<!ENTITY e \'x\'>"> %p;]><xml><item><nama>&e;</nama>'
                             "</item></xml>"),
        ("external-dtd", '<!DOCTYPE xml SYSTEM "http://127.0.0.1:1/roster.dtd"><xml>' + item("1", "a", "b", "c", "d")
                         + "</xml>"),
        ("undeclared-entity", "<xml><item><nama>&nbsp;</nama></item></xml>"),
        ("depth-64", "<a>" * 63 + "<item/>" + "</a>" * 63),
        ("depth-65", "<a>" * 64 + "<item/>" + "</a>" * 64),
        ("deep-unclosed", "<item>" * 600),
        ("unclosed-tag", "<xml><item><nip>1</nip>"),
        ("two-roots", "<xml><item/></xml><xml><item/></xml>"),
        ("html-error-page", "<html><body><h1>404 Not Found</h1></body></html>"),
        ("php-error-text", "Fatal error: Uncaught Exception in /var/www/index.php:12"),
        ("empty", ""),
        ("latin1-declared", '<?xml version="1.0" encoding="ISO-8859-1"?><xml><item><nama>Jos\xe9</nama></item></xml>'),
    ]:
        data = text.encode("latin-1") if name == "latin1-declared" else text.encode("utf-8")
        write("roster", name, data)
    write("roster", "utf8-bom", b"\xef\xbb\xbf" + f"<xml>{two}</xml>".encode())
    write("roster", "utf16", f"<?xml version=\"1.0\" encoding=\"UTF-16\"?><xml>{two}</xml>".encode("utf-16"))
    write("roster", "nul-inside", b"<xml><item><nip>1\x002</nip></item></xml>")
    write("roster", "windows-1252-undeclared", b"<xml><item><nama>Ma\x92ruf</nama><finger_id>7</finger_id></item></xml>")
    write("roster", "windows-1252-declared",
          b'<?xml version="1.0" encoding="windows-1252"?><xml><item><nama>Ma\x92ruf</nama></item></xml>')
    write("roster", "utf8-declared-not-utf8", decl.encode() + b"<xml><item><nama>Ma\x92ruf</nama></item></xml>")
    write("roster", "unknown-encoding", b'<?xml version="1.0" encoding="x-nonesuch"?><xml><item/></xml>')
    write("roster", "items-without-finger-id", b"<xml>" + b"<item/>" * 500 + b"</xml>")
    write("roster", "nested-fields", b"<item><nama>" * 20 + b"x" * 100 + b"</nama></item>" * 20)


# ---- upload replies and record texts
def upload_seeds() -> None:
    for name, text in [
        ("accepted", "1234"),
        ("accepted-with-spaces", "  ok!  "),
        ("two-characters", "ok"),
        ("five-characters", "12345"),
        ("four-then-crlf", "1234\r\n"),
        ("tab-before", "\t123"),
        ("empty", ""),
        ("only-spaces", "     "),
        ("four-non-ascii", "ßøü€"),
        ("two-astral-characters", "😀😀"),
        ("json-reply", '{"status":true}'),
        ("record-text", "25|2024-12-05|07:05:09|U1"),
        ("record-three-pieces", "25|2024-12-05|07:05:09"),
        ("record-unit-with-bar", "25|2024-12-05|07:05:09|U|1"),
        ("record-forged-enroll", "25|2019-01-01|07:00:00|OTHER-UNIT|2024-12-05|07:05:09|U1"),
        ("record-with-ampersand", "25|2024-12-05|07:05:09|U&1=2"),
        ("record-with-percent-and-plus", "2 5|2024-12-05|07:05:09|U%201+"),
        ("four-empty-pieces", "|||"),
        ("record-unpadded", "7|2026-1-5|8:5:9|U1"),
        ("record-outside-calendar", "7|1999-12-31|23:59:59|U1"),
        ("record-impossible-day", "7|2026-02-30|08:00:00|U1"),
        ("record-no-date", "7|d|t|U1"),
    ]:
        write("upload", name, text.encode("utf-8"))
    write("upload", "stored-record", encode("25|2024-12-05|07:05:09|U1"))
    write("upload", "stored-unpadded", encode("7|2026-1-5|8:5:9|U1"))
    write("upload", "stored-outside-calendar", encode("7|1999-12-31|23:59:59|U1"))


# ---- terminal frames and payloads
REQUEST, REPLY, EVENT = 1, 2, 3
CONNECT, DISCONNECT, LOAD, FETCH, CLEAR, CLOCK, READ_CLOCK, ARM = 39, 40, 8, 145, 36, 108, 109, 171
ATTENDANCE, DISCONNECTED, KEY = 25, 15, 10


def frame(kind: int, code: int, sequence: int, payload: bytes = b"") -> bytes:
    return b"STFP" + struct.pack(">BBHII", 1, kind, code, sequence, len(payload)) + payload


def i32(*values: int) -> bytes:
    return struct.pack(f">{len(values)}i", *values)


def text(value: str | bytes) -> bytes:
    raw = value.encode("utf-8") if isinstance(value, str) else value
    return struct.pack(">H", len(raw)) + raw


def entry(enroll: str, year: int, month: int, day: int, hour: int, minute: int, second: int) -> bytes:
    return text(enroll) + i32(1, 0, year, month, day, hour, minute, second, 0)


def terminal_seeds() -> None:
    fetch_reply = i32(0) + struct.pack(">I", 7) + i32(0, 2) + entry("25", 2024, 12, 5, 7, 5, 9) + entry(
        "26", 2024, 12, 5, 7, 6, 0)
    attendance = text("25") + i32(0, 1, 1, 2024, 12, 5, 7, 5, 9, 0)
    frames = {
        "connect-request": frame(REQUEST, CONNECT, 1),
        "disconnect-request": frame(REQUEST, DISCONNECT, 2),
        "load-request": frame(REQUEST, LOAD, 3, i32(1)),
        "fetch-request": frame(REQUEST, FETCH, 4, i32(1) + struct.pack(">I", 7) + i32(0, 4096)),
        "clear-request": frame(REQUEST, CLEAR, 5, i32(1) + struct.pack(">I", 7) + i32(2)),
        "clock-request": frame(REQUEST, CLOCK, 6, i32(1, 2024, 12, 5, 7, 5, 9)),
        "arm-request": frame(REQUEST, ARM, 7, i32(1, 1)),
        "read-clock-request": frame(REQUEST, READ_CLOCK, 8, i32(1)),
        "read-clock-reply": frame(REPLY, READ_CLOCK, 8, i32(0, 2024, 12, 5, 7, 5, 9)),
        "read-clock-reply-unsupported": frame(REPLY, READ_CLOCK, 8, i32(4)),
        "status-reply-ok": frame(REPLY, CONNECT, 1, i32(0)),
        "status-reply-unknown-terminal": frame(REPLY, ARM, 7, i32(1)),
        "load-reply": frame(REPLY, LOAD, 3, i32(0) + struct.pack(">I", 7) + i32(2)),
        "load-reply-stale": frame(REPLY, LOAD, 3, i32(3)),
        "fetch-reply-two-entries": frame(REPLY, FETCH, 4, fetch_reply),
        "fetch-reply-empty": frame(REPLY, FETCH, 4, i32(0) + struct.pack(">I", 7) + i32(2, 0)),
        "fetch-reply-count-without-entries": frame(REPLY, FETCH, 4, i32(0) + struct.pack(">I", 7) + i32(0, 4096)),
        "fetch-reply-count-over-maximum": frame(REPLY, FETCH, 4, i32(0) + struct.pack(">I", 7) + i32(0, 4097)),
        "fetch-reply-negative-count": frame(REPLY, FETCH, 4, i32(0) + struct.pack(">I", 7) + i32(0, -1)),
        "clear-reply": frame(REPLY, CLEAR, 5, i32(0, 2, 1)),
        "attendance-event": frame(EVENT, ATTENDANCE, 0, attendance),
        "attendance-event-non-ascii": frame(EVENT, ATTENDANCE, 0, text("Ñ25") + i32(0, 1, 1, 2024, 12, 5, 7, 5, 9, 0)),
        "attendance-event-bad-utf8": frame(EVENT, ATTENDANCE, 0, text(b"\xc3\x28") + i32(0, 1, 1, 2024, 1, 1, 0, 0,
                                                                                            0, 0)),
        "attendance-event-text-too-long": frame(EVENT, ATTENDANCE, 0, text("9" * 256) + i32(0) * 10),
        "key-event": frame(EVENT, KEY, 0, i32(13)),
        "disconnected-event": frame(EVENT, DISCONNECTED, 0),
        "disconnected-event-replaced": frame(EVENT, DISCONNECTED, 0, i32(1)),
        "disconnected-event-shutting-down": frame(EVENT, DISCONNECTED, 0, i32(2)),
        "disconnected-event-unknown-reason": frame(EVENT, DISCONNECTED, 0, i32(4096)),
        "disconnected-event-reason-zero": frame(EVENT, DISCONNECTED, 0, i32(0)),
        "disconnected-event-negative-reason": frame(EVENT, DISCONNECTED, 0, i32(-1)),
        "disconnected-event-short-reason": frame(EVENT, DISCONNECTED, 0, i32(1)[:3]),
        "disconnected-event-then-reply": frame(EVENT, DISCONNECTED, 0, i32(1)) + frame(REPLY, LOAD, 3, i32(0)),
        "two-frames-back-to-back": frame(REPLY, CONNECT, 1, i32(0)) + frame(EVENT, KEY, 0, i32(13)),
        "frame-then-partial": frame(EVENT, DISCONNECTED, 0) + frame(REPLY, LOAD, 3, i32(0))[:10],
        "truncated-header": frame(REPLY, CONNECT, 1, i32(0))[:11],
        "truncated-payload": frame(REPLY, FETCH, 4, fetch_reply)[:40],
        "huge-length": b"STFP" + struct.pack(">BBHII", 1, REPLY, FETCH, 4, 0xFFFFFFFF),
        "maximum-length-header": b"STFP" + struct.pack(">BBHII", 1, REPLY, FETCH, 4, 1024 * 1024),
        "one-over-maximum-length": b"STFP" + struct.pack(">BBHII", 1, REPLY, FETCH, 4, 1024 * 1024 + 1),
        "wrong-magic": b"STFQ" + frame(REPLY, CONNECT, 1, i32(0))[4:],
        "wrong-version": frame(REPLY, CONNECT, 1, i32(0)).replace(b"STFP\x01", b"STFP\x02", 1),
        "unknown-kind": frame(4, CONNECT, 1, i32(0)),
        "http-instead": b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "status-with-trailing-bytes": frame(REPLY, CONNECT, 1, i32(2, 0)),
        "unknown-status": frame(REPLY, CONNECT, 1, i32(9)),
    }
    for name, data in frames.items():
        write("terminal_frame", name, data)
    # Bare payloads, for the readers without a frame around them.
    write("terminal_frame", "payload-fetch-reply", fetch_reply)
    write("terminal_frame", "payload-attendance-event", attendance)
    write("terminal_frame", "payload-disconnected-reason", i32(3))
    write("terminal_frame", "payload-clock-request", i32(1, 2024, 2, 30, 25, 61, 61))
    write("terminal_frame", "payload-read-clock-reply", i32(0, 1999, 2, 30, 25, 61, -1))


# ---- state files: a station's report as it writes it, and what else may lie in its place
def station_state_seeds() -> None:
    import json

    def time(hour: int, offset: str) -> str:
        return f"2026-12-22T{hour:02}:31:12.250{offset}"

    full = {
        "format": 1, "version": "1.0.0", "pid": 4711, "started": time(6, "+07:00"), "writtenAt": time(7, "+07:00"),
        "terminalLink": {"state": "down", "since": time(7, "+08:00"), "note": "Connect fail"},
        "serverReach": {"state": "up", "since": time(8, "+09:00"), "note": ""},
        "lastPunchAt": time(7, "Z"),
        "lastUpload": {"outcome": "refused", "cause": "HTTP 401, \"Unauthorized\"", "at": time(7, "+07:00"),
                       "since": time(6, "+07:00")},
        "lastAcceptedAt": None,
        "heldBack": {"rows": 2, "why": "nomor jari berisi \"|\""},
    }
    fresh = dict(full, terminalLink={"state": "unknown", "since": None, "note": ""},
                 serverReach={"state": "unknown", "since": None, "note": ""}, lastPunchAt=None,
                 lastUpload={"outcome": "none", "cause": "", "at": None, "since": None},
                 heldBack={"rows": 0, "why": ""})
    write("station_state", "full-report", json.dumps(full, indent=4).encode())
    write("station_state", "fresh-station", json.dumps(fresh).encode())
    write("station_state", "unknown-member", json.dumps(dict(full, later={"x": [1, 2]})).encode())
    write("station_state", "time-without-offset", json.dumps(dict(full, started="2026-12-22T06:31:12")).encode())
    write("station_state", "later-format", json.dumps(dict(full, format=2)).encode())
    terminals = [{"address": "10.0.0.5", "name": "Pintu Utara", "link": {"state": "up", "since": time(6, "+07:00"),
                                                                         "note": ""}},
                 {"address": "10.0.0.6", "name": "", "link": full["terminalLink"]}]
    write("station_state", "several-terminals", json.dumps(dict(full, terminals=terminals)).encode())
    write("station_state", "terminals-not-a-list", json.dumps(dict(full, terminals={"a": 1})).encode())
    write("station_state", "cut-short", json.dumps(full).encode()[:120])
    write("station_state", "not-an-object", b"[1, 2, 3]")
    delivery = dict(full, refusedRows={"count": 2, "rows": [
        {"enrollNumber": "3", "date": "2026-12-22", "time": "07:01:09",
         "words": "HTTP 404, jawaban \"pegawai tidak ditemukan\"", "since": time(7, "+07:00"), "refusals": 4}]},
        serverService={"state": "down", "since": time(7, "+07:00"), "note": "koneksi ditolak", "refuses": False},
        unstored={"punches": 5, "since": time(6, "+07:00")})
    write("station_state", "delivery-members", json.dumps(delivery, indent=4).encode())


if __name__ == "__main__":
    settings_seeds()
    station_state_seeds()
    record_seeds()
    time_seeds()
    roster_seeds()
    upload_seeds()
    terminal_seeds()
