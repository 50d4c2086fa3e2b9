#!/usr/bin/env python3
"""Reads station_bench's JSON output and prints one line per figure: "name: value unit", then "(goal ...)" and
"ok" or "SHORT" where a goal applies. Exits 1 when a workload failed or did not report, 0 otherwise, whatever
the goals say.

Usage: bench_summary.py [--partial] RESULT.json...
"""

import json
import sys


def load_runs(paths):
    """Counters per workload ("BM_UploadBacklog"): the median of its repetitions, or its single run."""
    runs, errors = {}, []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                document = json.load(f)
        except (OSError, ValueError) as error:  # a crashed run leaves its file cut short
            errors.append(f"{path}: unreadable ({error})")
            continue
        for entry in document.get("benchmarks", []):
            key = "/".join(p for p in entry["run_name"].split("/") if ":" not in p and p != "manual_time")
            if entry.get("error_occurred"):
                errors.append(f"{key}: {entry.get('error_message', 'failed')}")
                continue
            median = entry.get("run_type") == "aggregate" and entry.get("aggregate_name") == "median"
            single = entry.get("run_type") == "iteration"
            if median or (single and key not in runs):
                runs[key] = entry
    return runs, errors


class Summary:
    def __init__(self, runs):
        self.runs = runs
        self.missing = []

    def value(self, key, counter):
        entry = self.runs.get(key)
        if entry is None or counter not in entry:
            if key not in self.missing:
                self.missing.append(key)
            return None
        return float(entry[counter])

    @staticmethod
    def show(name, value, unit, goal=None, met=None):
        if value is None:
            return
        digits = 3 if abs(value) < 10 else 1 if abs(value) < 1000 else 0
        line = f"{name}: {value:,.{digits}f} {unit}"
        if goal is not None:
            line += f" (goal {goal}) {'ok' if met else 'SHORT'}"
        print(line)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


ROAD_CASES = [("server_hangs", "the server hangs"),
              ("slow_server_backlog", "the server answers each upload in 9 s, 300-row backlog"),
              ("silent_name_service", "the name service is silent"),
              ("stdout_stalled", "standard output is stalled")]


def road(s):
    """The road of a punch: healthy figures, then each fault's beside them with the goal."""
    healthy_key = "BM_PunchRoad/healthy"
    if healthy_key not in s.runs and not any(f"BM_PunchRoad/{c}" in s.runs for c, _ in ROAD_CASES):
        s.value(healthy_key, "line_p99_ms")  # reported missing unless the group was left out
        return
    healthy = {}
    for what, counter in [("activity line", "line"), ("committed row", "row")]:
        for share in ("p50", "p99"):
            healthy[(counter, share)] = s.value(healthy_key, f"{counter}_{share}_ms")
            s.show(f"punch road, healthy: punch -> {what} {share}", healthy[(counter, share)], "ms")
    accepted = s.value(healthy_key, "accepted_p99_ms")
    unseen = s.value(healthy_key, "accepted_unseen")
    bound = f" ({unseen:.0f} never seen, so at least)" if unseen else ""
    since = "punches made once the server indicator showed the server"
    s.show(f"punch road, healthy: punch -> accepted by the server p50, {since}{bound}",
           s.value(healthy_key, "accepted_p50_ms"), "ms")
    s.show(f"punch road, healthy: punch -> accepted by the server p99, {since}{bound}", accepted, "ms",
           "under 1000 ms", accepted is not None and not unseen and accepted < 1000)
    early = s.value(healthy_key, "accepted_early_punches")
    if early:
        s.show(f"punch road, healthy: the longest wait of the {early:.0f} punches made before the first server check",
               s.value(healthy_key, "accepted_early_max_ms"), "ms")
    for case, title in ROAD_CASES:
        key = f"BM_PunchRoad/{case}"
        entry = s.runs.get(key)
        if entry is not None and entry.get("skipped"):
            print(f"punch road, {title}: {entry.get('label', 'skipped')}")
            continue
        for what, counter in [("activity line", "line"), ("committed row", "row")]:
            unseen = s.value(key, f"{counter}_unseen")
            punches = s.value(key, "punches") or 0
            bound = f" ({unseen:.0f} of {punches:.0f} never seen, so at least)" if unseen else ""
            reference = healthy[(counter, "p99")]
            compared = "healthy"
            if case == "stdout_stalled" and counter == "line":
                # No line can be read from a stalled pipe: the row, stored right after the line, bounds it, and is
                # held against the healthy row.
                what = "activity line (bounded by its row: no line can be read)"
                reference = healthy[("row", "p99")]
                compared = "the healthy row's"
            s.show(f"punch road, {title}: punch -> {what} p50{bound}", s.value(key, f"{counter}_p50_ms"), "ms")
            p99 = s.value(key, f"{counter}_p99_ms")
            goal = "under 250 ms" + (f" and within 3 x {compared} {reference:.0f} ms" if reference is not None else "")
            s.show(f"punch road, {title}: punch -> {what} p99{bound}", p99, "ms", goal,
                   p99 is not None and not unseen and p99 < 250 and (reference is None or p99 <= 3 * reference))
        stop = s.value(key, "stop_ms")
        code = s.value(key, "exit_code")
        s.show(f"punch road, {title}: SIGTERM to exit (exit code {code:.0f})" if code is not None else
               f"punch road, {title}: SIGTERM to exit", stop, "ms", "under 3000 ms with exit 0",
               stop is not None and stop < 3000 and code == 0)


def during_read(s):
    """Punches while the back-fill reads and stores 100,000 entries, beside the same station with nothing to read."""
    key = "BM_PunchDuringRead"
    idle = s.value(key, "idle_line_p99_ms")
    read = s.value(key, "read_line_p99_ms")
    count = s.value(key, "read_punches")
    unseen = s.value(key, "read_unseen")
    s.show("punch during no read (the idle reference): punch -> activity line p50", s.value(key, "idle_line_p50_ms"), "ms")
    s.show("punch during no read (the idle reference): punch -> activity line p99", idle, "ms")
    bound = f" ({unseen:.0f} never seen, so at least)" if unseen else ""
    s.show(f"punch during a 100,000-entry back-fill: punch -> activity line p50{bound}",
           s.value(key, "read_line_p50_ms"), "ms")
    goal = "under 250 ms" + (f" and within 3 x idle {idle:.1f} ms" if idle is not None else "")
    s.show(f"punch during a 100,000-entry back-fill: punch -> activity line p99{bound}"
           + (f" ({count:.0f} punches)" if count is not None else ""), read, "ms", goal,
           read is not None and not unseen and read < 250 and idle is not None and read <= 3 * idle)
    s.show("punch during a 100,000-entry back-fill: punch -> committed row p99", s.value(key, "read_row_p99_ms"), "ms")
    s.show("punch during a 100,000-entry back-fill: the back-fill, load to its line", s.value(key, "back_fill_seconds"),
           "s")
    s.show("punch during a 100,000-entry back-fill: the terminal's part, load to the last fetch",
           s.value(key, "on_wire_seconds"), "s")


def foreign_store(s):
    """A back-fill of 3,000 entries into a database of 100,000 rows made elsewhere, punched meanwhile."""
    key = "BM_ForeignStoreBackFill"
    line = s.value(key, "foreign_line_p99_ms")
    count = s.value(key, "foreign_punches")
    unseen = s.value(key, "foreign_unseen")
    bound = f" ({unseen:.0f} never seen, so at least)" if unseen else ""
    s.show(f"back-fill of 3,000 into a 10^5-row database made elsewhere: punch -> activity line p99{bound}"
           + (f" ({count:.0f} punches)" if count is not None else ""), line, "ms", "under 250 ms",
           line is not None and not unseen and line < 250)
    s.show("back-fill of 3,000 into a 10^5-row database made elsewhere: the station's indexes added at its start",
           s.value(key, "index_seconds"), "s")
    foreign = s.value(key, "foreign_back_fill_seconds")
    own = s.value(key, "own_back_fill_seconds")
    s.show("back-fill of 3,000 into a 10^5-row database made elsewhere: load to its line", foreign, "s")
    s.show("back-fill of 3,000 into the same rows in a database init made: load to its line", own, "s")
    against = ratio(foreign, own)
    s.show("back-fill into the database made elsewhere against init's", against, "x", "within 2 x",
           against is not None and against <= 2)


def held_reply(s):
    """Punches while the terminal holds a fetch reply 2.8 s: asked of the terminal -> the station's thread has it."""
    key = "BM_PunchDuringHeldReply"
    count = s.value(key, "punches")
    unseen = s.value(key, "unseen")
    bound = f" ({unseen:.0f} never seen, so at least)" if unseen else ""
    worst = s.value(key, "line_max_ms")
    s.show("punch line during a 2.8 s reply wait: punch -> station's thread p50", s.value(key, "line_p50_ms"), "ms")
    s.show(f"punch line during a 2.8 s reply wait: punch -> station's thread, the slowest"
           + (f" of {count:.0f}" if count is not None else "") + bound, worst, "ms", "under 100 ms",
           worst is not None and not unseen and worst < 100)


def sites(s):
    """One station with several terminals: the punch line as terminals are added, four back-fills, idle cost."""
    key = "BM_SitesPunchLine"
    for n in (1, 2, 4, 8):
        unseen = s.value(key, f"unseen_{n}")
        bound = f" ({unseen:.0f} never seen, so at least)" if unseen else ""
        s.show(f"several terminals: punch -> activity line p50, {n} terminals at 5 punches/s each",
               s.value(key, f"line_p50_ms_{n}"), "ms")
        s.show(f"several terminals: punch -> activity line p99, {n} terminals at 5 punches/s each{bound}",
               s.value(key, f"line_p99_ms_{n}"), "ms")
    grown = s.value(key, "p99_ratio_8_to_1")
    s.show("several terminals: line p99 of 8 terminals against 1", grown, "x", "within 2 x",
           grown is not None and grown <= 2)
    key = "BM_SitesBackFills"
    unseen = s.value(key, "unseen")
    worst = s.value(key, "line_p99_ms")
    s.show("four 25,000-entry back-fills at once: punch -> activity line p50", s.value(key, "line_p50_ms"), "ms")
    s.show("four 25,000-entry back-fills at once: punch -> activity line p99"
           + (f" ({unseen:.0f} never seen, so at least)" if unseen else ""), worst, "ms", "under 250 ms",
           worst is not None and not unseen and worst < 250)
    s.show("four 25,000-entry back-fills at once: the first load to the last back-fill's line",
           s.value(key, "back_fills_seconds"), "s")
    key = "BM_SitesIdle"
    for n in (1, 4, 8):
        s.show(f"idle station, {n} terminals: CPU", s.value(key, f"cpu_percent_{n}"), "% of a core")
        s.show(f"idle station, {n} terminals: resident memory", s.value(key, f"rss_mib_{n}"), "MiB")
    s.show("idle station: CPU each terminal adds (8 against 1)", s.value(key, "cpu_percent_per_terminal"),
           "% of a core")
    s.show("idle station: resident memory each terminal adds (8 against 1)", s.value(key, "rss_mib_per_terminal"),
           "MiB")


def server_return(s):
    """The server stopped while punches wait and started again at several phases of Timer4."""
    key = "BM_ServerReturn"
    worst = s.value(key, "recovery_worst_ms")
    entry = s.runs.get(key, {})
    phases = sorted((float(c[len("recovery_ms_at_"):-2]), c) for c in entry if c.startswith("recovery_ms_at_"))
    for phase, counter in phases:
        s.show(f"server return {phase:g} s after a Timer4 tick: listening -> every waiting punch accepted",
               float(entry[counter]), "ms")
    unseen = s.value(key, "unseen")
    bound = f" ({unseen:.0f} never accepted, so at least)" if unseen else ""
    s.show(f"server return, the worst of {len(phases)} returns{bound}", worst, "ms", "under 5000 ms",
           worst is not None and not unseen and worst < 5000)


REFUSAL_CASES = [("401_120", "401, 120 rows waiting"), ("503_120", "503, 120 rows waiting"),
                 ("401_10000", "401, 10,000 rows waiting"), ("503_10000", "503, 10,000 rows waiting")]


def refusing_server(s):
    """Requests a refusing server gets in the minute after the first one, while a punch comes every 5 s."""
    key = "BM_RefusingServer"
    punches = s.value(key, "punches_per_terminal")
    for case, title in REFUSAL_CASES:
        requests = s.value(key, f"requests_per_min_{case}")
        wrong = s.value(key, f"wrong_status_{case}")
        extra = f", {wrong:.0f} not refused as set" if wrong else ""
        s.show(f"refusing server ({title}): requests in the minute after the first, "
               f"{punches or 0:.0f} punches made meanwhile{extra}", requests, "requests",
               "at most 5: one a tick, 4 ticks a minute and one for the timer's slack",
               requests is not None and requests <= 5 and not wrong)
        s.show(f"refusing server ({title}): smallest gap between two of them", s.value(key, f"smallest_gap_s_{case}"),
               "s")


DELIVERY_CASES = [("401", "401"), ("503", "503"), ("false", "200 \"false\""), ("reset", "reset after receive")]


def delivery(s):
    """The delivery against refusing servers, one refused row in a drain, and a fleet returning to its server."""
    key = "BM_DeliveryRefusals"
    punches = s.value(key, "punches_per_station")
    # A punch every 5 s over two minutes; a minute holds 4 ticks and 12 punches, each punch a run for itself.
    for case, title in DELIVERY_CASES:
        for backlog in (10, 10_000):
            name = f"{case}_{backlog}"
            first = s.value(key, f"first_minute_{name}")
            second = s.value(key, f"second_minute_{name}")
            bound = 4 * (backlog + 12)
            where = f"delivery against {title}, {backlog:,} rows waiting"
            s.show(f"{where}: requests in the first minute", first, "requests",
                   f"at most one per row per tick: {bound:,}", first is not None and first <= bound)
            s.show(f"{where}: requests in the second minute, backed off", second, "requests", "at most 6",
                   second is not None and second <= 6)
            if case == "reset":
                most = s.value(key, f"most_for_one_punch_{name}")
                s.show(f"{where}: the most one punch reached the server in two minutes", most, "times",
                       "at most one a tick: 8", most is not None and most <= 8)
    if punches is not None:
        s.show("delivery against refusing servers: punches made on each station meanwhile", punches, "punches")

    key = "BM_DeliveryOneRefused"
    s.show("drain of 10,000 rows with one refused for itself (404)", s.value(key, "drain_one_refused_s"), "s")
    s.show("drain reference, the same 10,000 rows with none refused", s.value(key, "drain_none_refused_s"), "s")
    share = s.value(key, "one_refused_vs_none")
    s.show("drain with one refused row against none refused", share, "x", "within 1.2 x",
           share is not None and share <= 1.2)

    for case, title in [("outage", "after a 60 s outage"), ("hang", "after a 60 s hang")]:
        key = f"BM_DeliveryFleet/{case}"
        where = f"fleet of 50 stations on one reference-server (32 workers) {title}"
        waiting = s.value(key, "stations_waiting")
        s.show(f"{where}: stations with punches waiting at the return", waiting, "stations")
        s.show(f"{where}: upload requests a second in the first 10 s", s.value(key, "requests_per_s_first_10s"),
               "requests/s")
        accepted = s.value(key, "all_accepted_s")
        s.show(f"{where}: return -> every waiting punch accepted" + (" (not all within 90 s)" if accepted == -1 else ""),
               accepted, "s", "within 10 s", accepted is not None and 0 <= accepted <= 10)
        twice = s.value(key, "sent_twice")
        s.show(f"{where}: rows the server got twice", twice, "rows", "none", twice == 0)
        if case == "hang":
            notice = s.value(key, "slowest_notice_s")
            unseen = s.value(key, "unseen")
            bound = f" ({unseen:.0f} stations never saw it, so at least)" if unseen else ""
            s.show(f"{where}: the slowest station's notice of the return{bound}", notice, "s", "within 5 s",
                   notice is not None and not unseen and notice <= 5)


def link_download(s):
    """The download of 100,000 entries through the link and before it; the back-fill of a log the store holds."""
    link = s.value("BM_DownloadPath", "link_seconds")
    s.show("download path: the operator's download over TerminalLink, 100,000 entries into an empty store", link, "s")
    s.show("download path reference, the same read and stored in one go on one thread, as before the link",
           s.value("BM_DownloadPath", "one_go_seconds"), "s")
    share = s.value("BM_DownloadPath", "link_vs_one_go")
    s.show("download path against the download before the link", share, "x", "at most 1.2 x",
           share is not None and share <= 1.2)
    growth = s.runs.get("BM_DownloadGrowth", {})
    for entries in (100_000, 1_000_000):
        before = growth.get(f"before_seconds_{entries}")
        if before is None:
            continue
        s.show(f"download growth reference, the earlier build's station-setup download of {entries:,} entries",
               float(before), "s")
        against = float(growth[f"vs_before_{entries}"])
        s.show(f"download growth, station-setup download of {entries:,} against the earlier build", against, "x",
               "at most 1.2 x" if entries == 100_000 else None, against <= 1.2)


def back_fill_held(s):
    """A back-fill whose every entry is stored already, beside its duplicate checks alone."""
    key = "BM_BackFillHeld"
    stored = s.value(key, "most_stored")
    added = s.value(key, "most_rows_added")
    s.show("back-fill of 100,000 entries the store holds: link up to its end", s.value(key, "back_fill_seconds"), "s")
    s.show("back-fill reference, the same entries through DownloadedEntries alone", s.value(key, "dedup_only_seconds"),
           "s")
    s.show("back-fill against its duplicate checks alone", s.value(key, "back_fill_vs_dedup_only"), "x")
    s.show("back-fill of held entries: the most any of five stored (rows added)", stored, "entries",
           f"none ({added:.0f} rows added)" if added is not None else "none",
           stored == 0 and added == 0)


def main(arguments):
    partial = "--partial" in arguments  # a chosen subset of the workloads ran: the others are not missing
    runs, errors = load_runs([a for a in arguments if a != "--partial"])
    s = Summary(runs)

    small = s.value("BM_DownloadDedup", "seconds_10000")
    medium = s.value("BM_DownloadDedup", "seconds_100000")
    large = s.value("BM_DownloadDedup", "seconds_1000000")
    plain = s.value("BM_DownloadDedupStraightforward/10000", "seconds")
    s.show("download dedup, 10^4-row store", small, "s")
    s.show("download dedup, 10^5-row store", medium, "s")
    s.show("download dedup, 10^6-row store", large, "s", "under 2 s", large is not None and large < 2)
    growth = s.value("BM_DownloadDedup", "ratio_1000000_to_100000")  # the median of each repetition's ratio
    s.show("download dedup, 10^6 against 10^5", growth, "x", "under 2 x", growth is not None and growth < 2)
    s.show("download dedup reference, straightforward way on the 10^4-row store", plain, "s")
    speedup = ratio(plain, small)
    s.show("download dedup, speed-up over the straightforward way at 10^4", speedup, "x", "at least 100 x",
           speedup is not None and speedup >= 100)
    back_fill_held(s)

    # Download growth: the whole command, station-setup download from terminal-sim, into empty stores.
    grown5 = s.value("BM_DownloadGrowth", "seconds_100000")
    grown6 = s.value("BM_DownloadGrowth", "seconds_1000000")
    s.show("download growth, station-setup download of 10^5 new entries into an empty store", grown5, "s")
    s.show("download growth, station-setup download of 10^6 new entries into an empty store", grown6, "s")
    grown = s.value("BM_DownloadGrowth", "ratio_1000000_to_100000")  # the median of each repetition's ratio
    s.show("download growth, 10^6 against 10^5", grown, "x", "within 12 x", grown is not None and grown <= 12)
    s.show("download growth, peak resident memory of the 10^6 download",
           s.value("BM_DownloadGrowth", "peak_rss_mib_1000000"), "MiB")
    link_download(s)

    upload = s.value("BM_UploadBacklog", "upload_rows_per_s")
    raw = s.value("BM_UploadBacklog", "raw_requests_per_s")
    share = s.value("BM_UploadBacklog", "upload_vs_raw")
    s.show("upload backlog, 10,000 rows with their marks", upload, "rows/s")
    s.show("upload reference, raw request rate of CurlTransport", raw, "requests/s")
    s.show("upload backlog against the raw rate", share, "x", "at least 0.5 x", share is not None and share >= 0.5)
    s.show("upload backlog: this disk's sync latency, beside it", s.value("BM_UploadBacklog", "disk_sync_ms"), "ms")
    s.show("upload backlog: the store's syncs during the drain", s.value("BM_UploadBacklog", "store_syncs"), "syncs")
    s.show("upload backlog: the store's mean sync during the drain", s.value("BM_UploadBacklog", "store_sync_ms"), "ms")
    slow = s.value("BM_UploadBacklogSlowDisk", "upload_vs_raw")
    slow_sync = s.value("BM_UploadBacklogSlowDisk", "store_sync_ms")
    s.show("upload backlog on a disk a millisecond slower: the store's mean sync", slow_sync, "ms")
    s.show("upload backlog on a disk a millisecond slower: rows", s.value("BM_UploadBacklogSlowDisk", "upload_rows_per_s"),
           "rows/s")
    s.show("upload backlog on a disk a millisecond slower against the raw rate", slow, "x",
           "at least 0.5 x with a sync of 1 ms or more",
           slow is not None and slow >= 0.5 and slow_sync is not None and slow_sync >= 1)

    drain = s.value("BM_UploadDrain", "drain_seconds")
    s.show("upload drain, 10,000 rows in one run beside the window", drain, "s", "under 10 s",
           drain is not None and drain < 10)
    s.show("upload drain rate", s.value("BM_UploadDrain", "drain_rows_per_s"), "rows/s")
    s.show("upload drain over HTTPS, 10,000 rows in one run", s.value("BM_UploadDrainHttps", "https_drain_seconds"),
           "s")
    s.show("upload drain reference, the same run over plain HTTP beside it",
           s.value("BM_UploadDrainHttps", "http_drain_seconds"), "s")
    tls_cost = s.value("BM_UploadDrainHttps", "https_vs_http")
    s.show("upload drain, HTTPS against plain HTTP", tls_cost, "x", "within 1.5 x",
           tls_cost is not None and tls_cost <= 1.5)

    road(s)
    during_read(s)
    foreign_store(s)
    held_reply(s)
    sites(s)
    server_return(s)
    refusing_server(s)
    delivery(s)

    for counter, name in [("capture_p50_ms", "punch path p50"), ("capture_p99_ms", "punch path p99"),
                          ("bare_p50_ms", "punch reference, bare durable insert p50"),
                          ("bare_p99_ms", "punch reference, bare durable insert p99")]:
        s.show(name, s.value("BM_PunchPath", counter), "ms")
    p99 = ratio(s.value("BM_PunchPath", "capture_p99_ms"), s.value("BM_PunchPath", "bare_p99_ms"))
    s.show("punch path p99 against the bare insert p99", p99, "x", "within 3 x", p99 is not None and p99 <= 3)

    # The punch burst and the store's growth.
    s.show("punch burst, 1,000 punches through the capture", s.value("BM_PunchBurst", "burst_s"), "s")
    s.show("punch burst reference, the same rows through a kept connection", s.value("BM_PunchBurst", "reference_s"),
           "s")
    burst = s.value("BM_PunchBurst", "burst_vs_reference")
    s.show("punch burst against the kept connection", burst, "x", "within 2 x", burst is not None and burst <= 2)
    for rows in (10_000, 100_000, 1_000_000):
        s.show(f"punch path p99, {rows:,} rows in tbvokt, 10,000 employees", s.value("BM_PunchGrowth", f"p99_ms_{rows}"),
               "ms")
    grown = s.value("BM_PunchGrowth", "p99_ratio_1000000_to_10000")
    s.show("punch path p99, 10^6 rows against 10^4", grown, "x", "within 1.5 x", grown is not None and grown <= 1.5)
    for rows in (10_000, 100_000, 1_000_000):
        s.show(f"start-up, {rows:,} rows in tbvokt, 10,000 employees", s.value("BM_StartupGrowth", f"startup_ms_{rows}"),
               "ms")
    grown = s.value("BM_StartupGrowth", "startup_ratio_1000000_to_10000")
    s.show("start-up, 10^6 rows against 10^4", grown, "x", "within 1.5 x", grown is not None and grown <= 1.5)

    # What a monitoring job's look costs: station-setup status's reading as the store grows.
    for rows in (1_000_000, 10_000_000):
        s.show(f"status read p50, {rows:,} rows in tbvokt", s.value("BM_StatusGrowth", f"read_p50_ms_{rows}"), "ms")
        s.show(f"status read, bytes read from the store of {rows:,} rows", s.value("BM_StatusGrowth", f"read_kib_{rows}"),
               "KiB")
    read7 = s.value("BM_StatusGrowth", "read_p99_ms_10000000")
    s.show("status read p99, 10,000,000 rows in tbvokt", read7, "ms", "under 50 ms", read7 is not None and read7 < 50)
    command = s.value("BM_StatusGrowth", "command_ms_10000000")
    s.show("status, the whole station-setup status --json on 10,000,000 rows, spawn to exit", command, "ms",
           "under 100 ms", command is not None and command < 100)
    s.show("status reference, today's count by a scan of tbvokt (as before its index), 10,000,000 rows",
           s.value("BM_StatusGrowth", "scan_ms_10000000"), "ms")

    read = s.value("BM_TerminalLogRead", "seconds")
    s.show("terminal log read, 100,000 entries", read, "s", "under 2 s", read is not None and read < 2)
    wire = s.value("BM_TerminalLogRead", "wire_bytes")
    if wire is not None:
        s.show(f"terminal reference, the read's {wire / 1e6:.1f} MB of frames over a plain loopback socket",
               s.value("BM_TerminalLogRead", "plain_socket_seconds"), "s")

    roster = s.value("BM_RosterRefresh", "seconds")
    s.show("roster refresh, 10,000 employees", roster, "s", "under 1 s", roster is not None and roster < 1)
    garbage = s.value("BM_RosterGarbage", "seconds")
    s.show("roster refresh refusing a million empty items, old roster kept", garbage, "s", "under 0.5 s",
           garbage is not None and garbage < 0.5)

    first = s.value("BM_ActivityLog", "first_1000_ms")
    last = s.value("BM_ActivityLog", "last_1000_ms")
    s.show("activity log, first 1,000 appends to a fresh box", first, "ms")
    s.show("activity log, last 1,000 of 1,000,000 appends", last, "ms")
    cost = ratio(last, first)
    s.show("activity log, last 1,000 against the first 1,000", cost, "x", "under 1.5 x", cost is not None and cost < 1.5)
    rss = {}
    for lines in (10_000, 100_000, 1_000_000):
        rss[lines] = s.value("BM_ActivityLog", f"rss_{lines}_lines_mib")
        s.show(f"activity log, resident memory at {lines:,} lines", rss[lines], "MiB")
    s.show("activity log, peak resident memory", s.value("BM_ActivityLog", "peak_rss_mib"), "MiB")
    if rss[100_000] is not None and rss[1_000_000] is not None:
        # The box is full from 10,000 lines on; by 100,000 its allocations have settled, so any growth over the
        # next 900,000 appends is memory kept per line.
        grown = rss[1_000_000] - rss[100_000]
        s.show("activity log, memory growth from 100,000 to 1,000,000 lines", grown, "MiB", "flat: under 1 MiB",
               grown < 1)

    startup = s.value("BM_Startup", "startup_ms")
    s.show("start-up, spawn to the first service-log line (terminal answered, window about to show)", startup, "ms",
           "under 500 ms", startup is not None and startup < 500)

    for error in errors:
        print(f"FAILED {error}")
    missing = [] if partial else [k for k in s.missing if not any(e.startswith(k + ":") for e in errors)]
    for key in missing:
        print(f"FAILED {key}: no result")
    return 1 if errors or missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
