"""A network's archive of raw recorder files retrieved on Dask's distributed
scheduler: one netCDF file a station and day, each as kavo-retrieve writes
the series of that station's files of that day.

process_archive(paths_or_glob, client=None, out=PATTERN, **settings) sorts
the files by station and UTC day (their first lines, read on the workers),
then maps one task a station-day over the cluster.  Each task reads,
retrieves and writes its period through the core's C API (open_raw,
retrieve_dataset, to_netcdf, with jobs=1 and lazy=False), with handles of
its own; what crosses a task's boundary is paths, settings and reports.
A bad file is skipped and reported, a period that fails is reported, and
the run goes on.  An output counts as complete when it exists under its
final name and records the same fingerprint of its inputs and settings
(the global attribute input_fingerprint), so that a run stopped half-way
is run again for what is missing or changed.
"""
import ctypes
import datetime
import glob
import hashlib
import json
import logging
import math
import os
import re
from dataclasses import dataclass, field

from .retrieval import KR_OK, KavoError, _Handle, _c, _name, api_version

__all__ = ["process_archive", "archive_fingerprint", "ArchiveReport", "output_path"]

log = logging.getLogger("kavo.archive")

# The global attribute of an output that records what it was made of.
FINGERPRINT_ATTRIBUTE = "input_fingerprint"

_SCAN_BATCH = 256  # files whose first lines one task reads


@dataclass
class ArchiveReport:
    """What process_archive did: written, the outputs made now; complete,
    those found complete and left alone; failed, (station, day, message)
    of each period that gave no output; bad_files, (path, reason) of each
    file that took no part (unreadable, not a raw file, skipped by the
    planning or while read); periods, the station-days found."""
    written: list = field(default_factory=list)
    complete: list = field(default_factory=list)
    failed: list = field(default_factory=list)
    bad_files: list = field(default_factory=list)
    periods: int = 0


def _utc_day(recorded, utc_offset_hours):
    """The UTC day of a recorder-clock time, its offset rounded to the
    second half away from zero as the core rounds it."""
    x = float(utc_offset_hours) * 3600.0
    shift = int(math.copysign(math.floor(abs(x) + 0.5), x))
    return datetime.datetime.fromtimestamp(recorded - shift, datetime.timezone.utc).date()


def scan_files(paths, utc_offset_hours=0.0):
    """The station (site name), UTC day, size and modification time of each
    raw file, from its first lines (kr_raw_file_read_head): a list of
    (path, station, day ISO text, size, mtime_ns, error) with error "" or
    the reason the file is no usable raw file.  A task of its own."""
    out = []
    h = _Handle("raw_file")
    for p in paths:
        try:
            st = os.stat(p)
            size, mtime = st.st_size, st.st_mtime_ns
        except OSError as e:
            out.append((p, "", "", 0, 0, f"cannot open: {e.strerror}"))
            continue
        status = _c()["kr_raw_file_read_head"](h.ptr, _name(p))
        if status != KR_OK:
            message = h.message()
            out.append((p, "", "", size, mtime, message[len(p) + 2:] if message.startswith(
                p + ": ") else message))
            continue
        site = _header_text(h, "site")
        start = _header_int(h, "start")
        out.append((p, site, _utc_day(start, utc_offset_hours).isoformat(), size, mtime, ""))
    return out


def _header_text(h, name):
    n = ctypes.c_int64()
    h.check(_c()["kr_raw_file_header_string"](h.ptr, _name(name), None, 0, ctypes.byref(n)))
    buf = ctypes.create_string_buffer(n.value + 1)
    h.check(_c()["kr_raw_file_header_string"](h.ptr, _name(name), buf, n.value + 1,
                                              ctypes.byref(n)))
    return buf.value.decode("utf-8", "replace")


def _header_int(h, name):
    v = ctypes.c_int64()
    h.check(_c()["kr_raw_file_header_int64"](h.ptr, _name(name), ctypes.byref(v)))
    return v.value


def _safe(name):
    """A station's name as a file name's part: anything but letters,
    digits, '.', '-' and '_' becomes '_', and a name of dots alone (or
    none) underscores."""
    safe = re.sub(r"[^A-Za-z0-9._-]", "_", name)
    # Nor a folder's "." or "..".
    return "_" * max(1, len(safe)) if set(safe) <= {"."} else safe


def output_path(pattern, station, day):
    """The output of a station and day: `pattern` with its strftime fields
    (%Y, %m, %d, %j, ...) of the day and {station} the station's name made
    safe for a file name ("{station}/%Y/%Y%m%d.nc")."""
    when = datetime.datetime.combine(day, datetime.time())
    return _safe(station).join(when.strftime(part) for part in pattern.split("{station}"))


def archive_fingerprint(inputs, settings):
    """SHA-256 (hex) over the inputs, sorted by name, each with its size and
    modification time (ns), and the settings (JSON, keys sorted): what an
    output of process_archive records as input_fingerprint."""
    h = hashlib.sha256()
    v = api_version()
    h.update(json.dumps({"c_api": [v // 1000, v % 1000],
                         "inputs": sorted([str(p), int(s), int(m)] for p, s, m in inputs),
                         "settings": settings}, sort_keys=True).encode("utf-8"))
    return h.hexdigest()


def recorded_fingerprint(path):
    """The input_fingerprint an output records, or None (no file, not
    netCDF, no attribute)."""
    if not os.path.isfile(path):
        return None
    try:
        import netCDF4
        with netCDF4.Dataset(path) as nc:
            return str(nc.getncattr(FINGERPRINT_ATTRIBUTE))
    except (OSError, AttributeError, RuntimeError):
        return None


def process_period(station, day, paths, settings, out, fingerprint):
    """One station-day: open_raw of its files (the station's alone, as
    --site keeps them), retrieve_dataset and to_netcdf through the core,
    jobs=1, with handles of this task's own.  Returns a plain report:
    status "complete" (the output records this fingerprint already),
    "written" or "failed", the output, the files skipped with their
    reasons and, for "failed", the message."""
    from . import datasets
    report = {"station": station, "day": day, "out": out, "skipped": [], "message": "",
              "profiles": 0, "retrieved": 0}
    if recorded_fingerprint(out) == fingerprint:
        report["status"] = "complete"
        return report
    settings = dict(settings)
    station_file = settings.pop("station", None)
    read = {k: v for k, v in settings.items() if k in datasets.READ_SETTINGS or
            k.startswith("channel.")}
    retrieve = {k: v for k, v in settings.items() if k not in read}
    retrieve["jobs"] = 1
    read.setdefault("channel", "default")
    read["site"] = station
    try:
        ds = datasets.open_raw(paths, lazy=False, station=station_file, **read)
        rec = json.loads(ds.attrs["kavo_series"])
        report["skipped"] = [tuple(s) for c in rec["channels"].values() for s in c["skipped"]]
        r = datasets.retrieve_dataset(ds, **retrieve)
        for t in r["skipped_files"].values.ravel():
            report["skipped"] += [tuple(x.split(": ", 1)) for x in str(t).split("\n") if x]
        report["profiles"] = int((r["files"].values > 0).sum())
        report["retrieved"] = int(((r["retrieval_status"].values & 1) == 0).sum())
        folder = os.path.dirname(os.path.abspath(out))
        os.makedirs(folder, exist_ok=True)
        # The temporaries of this output a stopped run left behind.
        for stale in glob.glob(glob.escape(out) + ".*.tmp"):
            try:
                os.remove(stale)
            except OSError:
                pass
        datasets.to_netcdf(r, out, attributes={FINGERPRINT_ATTRIBUTE: fingerprint})
        report["status"] = "written"
    except Exception as e:  # noqa: BLE001 - a period that fails is reported, the run goes on
        report["status"] = "failed"
        report["message"] = str(e) if isinstance(e, (KavoError, OSError, ValueError)) else \
            f"{type(e).__name__}: {e}"
    return report


def _client(client):
    """The client given, else the default one, else a LocalCluster made for
    the call (closed with it)."""
    from distributed import Client, LocalCluster
    if client is not None:
        return client, None
    try:
        from distributed import get_client
        return get_client(), None
    except ValueError:
        cluster = LocalCluster(processes=True, dashboard_address=None)
        return Client(cluster), cluster


def _wait(futures, client, progress, what):
    """The futures' results in completion order, with a progress bar: tqdm
    where installed, else distributed's own."""
    from distributed import as_completed
    if not futures:
        return []
    if not progress:
        return [f.result() for f in as_completed(futures)]
    try:
        from tqdm import tqdm
    except ImportError:
        from distributed import progress as bar
        bar(futures)
        return [f.result() for f in futures]
    out = []
    with tqdm(total=len(futures), desc=what, unit="task") as t:
        for f in as_completed(futures):
            out.append(f.result())
            t.update(1)
    return out


def process_archive(paths_or_glob, client=None, out="{station}/%Y%m%d.nc", progress=True,
                    station=None, **settings):
    """Retrieves a network's archive of raw recorder files into one netCDF
    file a station and day, on Dask's distributed scheduler.

    paths_or_glob: a glob ("archive/*/*.raw"), a directory, a file, or a
    list of them.  client: a distributed.Client; None takes the default
    client, else makes a LocalCluster for the call.  out: the outputs'
    pattern, strftime fields of the UTC day and {station} the station's
    name ("{station}/%Y/%Y%m%d.nc"), relative to the current directory.
    settings: the core's, as for open_raw and retrieve_dataset (channel
    as --channel, kavo-retrieve's default channel without it); station: a
    station file's path.  progress: a progress bar (tqdm where installed,
    else distributed's).

    Each output is kavo-retrieve's netCDF of the station's files of the
    day with these settings (kavo-retrieve FILES --site STATION ...), with
    the global attribute input_fingerprint: archive_fingerprint of its
    inputs and settings.  An output that exists and records the same
    fingerprint is left alone; one whose inputs or settings changed is
    made again.  Writes are atomic (a temporary name, then os.replace).
    Returns an ArchiveReport; every bad file and failed period is logged
    (logger "kavo.archive") as a warning too."""
    from . import datasets
    files = datasets._expand(paths_or_glob)
    if station is not None:
        from .retrieval import Station, read_station
        st = station if isinstance(station, Station) else read_station(station)
        station_settings = dict(st)
        station_path = st.path
    else:
        station_settings, station_path = {}, None
    plain = datasets._plain(settings)
    offset = plain.get("utc_offset", station_settings.get("utc_offset", 0.0))
    c, cluster = _client(client)
    report = ArchiveReport()
    try:
        batches = [files[i:i + _SCAN_BATCH] for i in range(0, len(files), _SCAN_BATCH)]
        scans = _wait(c.map(scan_files, batches, utc_offset_hours=float(offset or 0.0),
                            pure=False), c, progress, "scanning")
        periods = {}
        for rows in scans:
            for path, site, day, size, mtime, error in rows:
                if error:
                    report.bad_files.append((path, error))
                    log.warning("%s: skipped: %s", path, error)
                    continue
                periods.setdefault((site, day), []).append((path, size, mtime))
        report.periods = len(periods)
        fp_settings = {"settings": plain, "station": None if station is None else
                       hashlib.sha256(open(station_path, "rb").read()).hexdigest()}
        args = []
        for (site, day), members in sorted(periods.items()):
            members.sort()
            paths = [p for p, _, _ in members]
            fp = archive_fingerprint(members, fp_settings)
            target = output_path(out, site, datetime.date.fromisoformat(day))
            given = dict(plain, station=station_path) if station_path else dict(plain)
            args.append((site, day, paths, given, target, fp))
        futures = [c.submit(process_period, *a, pure=False) for a in args]
        for r in _wait(futures, c, progress, "retrieving"):
            for path, reason in r["skipped"]:
                report.bad_files.append((path, reason))
                log.warning("%s: skipped: %s", path, reason)
            if r["status"] == "written":
                report.written.append(r["out"])
            elif r["status"] == "complete":
                report.complete.append(r["out"])
            else:
                report.failed.append((r["station"], r["day"], r["message"]))
                log.warning("%s %s: no output: %s", r["station"], r["day"], r["message"])
    finally:
        if cluster is not None:
            c.close()
            cluster.close()
    report.written.sort()
    report.complete.sort()
    return report
