"""A series of raw recorder files as an xarray.Dataset, retrieved and written
as kavo-retrieve writes its netCDF, every step the core's (kavo_retrieve.h):

- open_raw(paths, channel=None, **settings): the series planned by the core
  (order, skips with their reasons, groups of files for averaging), one
  Dataset of (channel, time, range) for each bin grid of the channels.  The
  headers are read at once, the samples of each profile when asked for
  (dask.delayed, one task a profile) where Dask is installed: each task
  plans its group again from its paths (kr_plan_files) and combines it
  (kr_combine: dead time, shots, bin shift, averaging).
- retrieve_dataset(ds, **settings): every profile retrieved by the core
  (kr_retrieve_profile), through xarray.apply_ufunc(dask="parallelized").
- to_netcdf(ds, path): the retrieved series written with kavo-retrieve's
  conventions (variables, attributes, fill values, the global attributes
  the core gives), atomically.

Nothing here combines files or computes a product: the Dataset carries what
the core gave, and hands it back to the core.
"""
import ctypes
import glob
import json
import os
import tempfile

import numpy as np

from .retrieval import (KR_OK, KR_STATUS_INPUT, InputError, Station, UsageError, _Handle,
                        _c, _call, _name, _settings, read_station)

try:
    import xarray as xr
except ImportError:  # pragma: no cover - the functions say what is missing
    xr = None
try:
    import dask
    import dask.array as da
except ImportError:  # pragma: no cover
    dask = da = None

__all__ = ["open_raw", "retrieve_dataset", "to_netcdf", "READ_SETTINGS"]

# Settings that change how the files are read and combined: given to
# open_raw, never to retrieve_dataset.
READ_SETTINGS = ("channel", "site", "average", "utc_offset", "zenith", "dead_time", "bin_shift",
                 "max_bins", "wavelength")

# The figures of a combined profile the Dataset carries, by the core's names
# (kr_profile_int64, kr_profile_double), and the names of their coordinates.
_PROFILE_INTS = (("files", "files"), ("start", "time_start"), ("stop", "time_stop"),
                 ("shots", "shots"), ("warnings", "warning_count"),
                 ("skipped", "skipped_count"), ("adc_bits", "profile_adc_bits"),
                 ("photon_counting", "profile_photon_counting"))
_PROFILE_DOUBLES = (("zenith_deg", "zenith_deg"), ("altitude_m", "profile_station_altitude"),
                    ("temperature_k", "temperature_k"), ("pressure_hpa", "pressure_hpa"),
                    ("dead_time_ns", "dead_time_ns"), ("adc_range_v", "profile_adc_range_v"),
                    ("bin_width_km", "profile_bin_width_km"),
                    ("bin_time_us", "profile_bin_time_us"),
                    ("wavelength_nm", "profile_wavelength_nm"))
_PROFILE_TEXTS = ("input_files", "skipped_files", "warnings")
# The reference dataset's figures, the same for every profile of a channel
# (kr_combine takes them from the series' first readable file).
_CHANNEL_DOUBLES = ("wavelength_nm", "bin_width_m", "bin_time_us", "adc_range_v",
                    "pmt_voltage", "discriminator")
_CHANNEL_INTS = ("adc_bits", "photon_counting", "bins", "laser", "active")
_CHANNEL_TEXTS = ("device_id", "polarisation", "unit", "name")
_HEADER = (("site", "string"), ("altitude_m", "double"), ("latitude_deg", "double"),
           ("longitude_deg", "double"), ("zenith_deg", "double"), ("info", "string"))

_NOT_RETRIEVED = 1     # KR_WARNING_MASK_NOT_RETRIEVED
_FILE_WARNING = 9      # KR_WARNING_FILE
_ABOVE_REFERENCE = 3   # KR_BIN_ABOVE_REFERENCE


def _need_xarray():
    if xr is None:
        raise ImportError("kavo's datasets need xarray (Debian: python3-xarray)")


# ---- Calls with the handle order of the C API's series calls --------------

def _text_of(fn, h, *args):
    """Text out of fn(*args, out, capacity, length), its message in h."""
    n = ctypes.c_int64()
    _call(fn, h, *args, None, 0, ctypes.byref(n))
    buf = ctypes.create_string_buffer(n.value + 1)
    _call(fn, h, *args, buf, n.value + 1, ctypes.byref(n))
    return buf.value.decode("utf-8", "replace")


def _doubles_of(fn, h, *args):
    n = ctypes.c_int64()
    _call(fn, h, *args, None, 0, ctypes.byref(n))
    out = np.empty(n.value)
    if n.value:
        _call(fn, h, *args, out.ctypes.data_as(ctypes.POINTER(ctypes.c_double)), n.value,
              ctypes.byref(n))
    return out


def _int_of(fn, h, *args):
    v = ctypes.c_int64()
    _call(fn, h, *args, ctypes.byref(v))
    return v.value


def _double_of(fn, h, *args):
    v = ctypes.c_double()
    _call(fn, h, *args, ctypes.byref(v))
    return v.value


def _c_paths(paths):
    return (ctypes.c_char_p * len(paths))(*[_name(p) for p in paths])


# ---- Inputs ----------------------------------------------------------------

def _expand(paths):
    """The files named: a file as it is, a directory's entries and a glob's
    matches sorted by name, as kavo-retrieve takes its arguments."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    files = []
    for p in paths:
        p = os.fspath(p)
        if os.path.isdir(p):
            files += sorted(os.path.join(p, e) for e in os.listdir(p))
        elif glob.has_magic(p):
            matches = sorted(glob.glob(p))
            if not matches:
                raise InputError(KR_STATUS_INPUT, f"{p}: no file matches")
            files += matches
        else:
            files.append(p)
    if not files:
        raise InputError(KR_STATUS_INPUT, "no raw recorder file given")
    return files


def _plain(settings):
    """The settings as JSON keeps them (a pair as a list)."""
    return {k: list(v) if isinstance(v, tuple) else v for k, v in settings.items()
            if v is not None}


def _plan(s, files):
    plan = _Handle("plan")
    _call("kr_plan_series", plan, s.ptr, _c_paths(files), len(files), plan.ptr)
    return plan


def _series_of(read, files, channel):
    """What open_raw keeps of one channel's plan."""
    s = _settings(dict(read, channel=channel) if channel is not None else read)
    plan = _plan(s, files)
    groups = []
    for g in range(_int_of("kr_plan_count", plan, plan.ptr, b"groups")):
        n = _int_of("kr_plan_group_int64", plan, plan.ptr, g, b"files")
        idx = np.empty(n, dtype=np.int64)
        length = ctypes.c_int64()
        _call("kr_plan_group", plan, plan.ptr, g, idx.ctypes.data_as(ctypes.POINTER(
            ctypes.c_int64)), n, ctypes.byref(length))
        groups.append({
            "files": [_plan_file(plan, int(k)) for k in idx],
            "start": _int_of("kr_plan_group_int64", plan, plan.ptr, g, b"start"),
            "stop": _int_of("kr_plan_group_int64", plan, plan.ptr, g, b"stop")})
    skipped = [[_text_of("kr_plan_skipped", plan, plan.ptr, i, b"path"),
                _text_of("kr_plan_skipped", plan, plan.ptr, i, b"reason")]
               for i in range(_int_of("kr_plan_count", plan, plan.ptr, b"skips"))]
    index = ctypes.c_int32()
    name = _text_of("kr_plan_channel", plan, plan.ptr, ctypes.byref(index))
    grid = {w: _doubles_of("kr_plan_grid", plan, s.ptr, plan.ptr, _name(w))
            for w in ("range_m", "height_m", "altitude_m")}
    return {"plan": plan, "settings": s, "groups": groups, "skipped": skipped,
            "reference": _text_of("kr_plan_attribute", plan, s.ptr, plan.ptr, b"reference"),
            "index": index.value, "name": name, "grid": grid}


def _plan_file(plan, k):
    n = ctypes.c_int64()
    _call("kr_plan_file", plan, plan.ptr, k, None, 0, ctypes.byref(n), None)
    buf = ctypes.create_string_buffer(n.value + 1)
    _call("kr_plan_file", plan, plan.ptr, k, buf, n.value + 1, ctypes.byref(n), None)
    return buf.value.decode("utf-8", "replace")


def _raw_header(path, index):
    """The reference file's header and its channel `index`, as the core reads
    them (kr_raw_file_read)."""
    f = _Handle("raw_file")
    _call("kr_raw_file_read", f, f.ptr, _name(path))
    header = {}
    for k, kind in _HEADER:
        header[k] = (_text_of("kr_raw_file_header_string", f, f.ptr, _name(k)) if kind == "string"
                     else _double_of("kr_raw_file_header_double", f, f.ptr, _name(k)))
    ch = {}
    for k in _CHANNEL_DOUBLES:
        ch[k] = _double_of("kr_raw_file_channel_double", f, f.ptr, index, _name(k))
    for k in _CHANNEL_INTS:
        ch[k] = _int_of("kr_raw_file_channel_int64", f, f.ptr, index, _name(k))
    for k in _CHANNEL_TEXTS:
        ch[k] = _text_of("kr_raw_file_channel_string", f, f.ptr, index, _name(k))
    return header, ch


def _devices(path):
    f = _Handle("raw_file")
    _call("kr_raw_file_read", f, f.ptr, _name(path))
    n = _int_of("kr_raw_file_header_int64", f, f.ptr, b"channels")
    return [_text_of("kr_raw_file_channel_string", f, f.ptr, i, b"device_id") for i in range(n)]


# ---- Reading one profile (a task of its own) -------------------------------

def read_profile(settings, reference, files, bins):
    """Group `files` of a series whose first readable file is `reference`,
    read and combined by the core as the series' own group (kr_plan_files,
    kr_combine), with the settings open_raw was given (a dict).  Returns
    (record, sigma, ints, doubles, texts): NaN arrays of `bins` and files 0
    when no file could be used.  Plain values only: it runs in any thread,
    process or machine, its handles its own."""
    s = _settings(settings)
    plan = _Handle("plan")
    _call("kr_plan_files", plan, s.ptr, _name(reference), _c_paths(files), len(files), plan.ptr)
    return _read_group(s, plan, 0, bins)


def _read_group(s, plan, g, bins):
    """Group g of a plan combined (kr_combine), as read_profile gives it."""
    p = _Handle("profile")
    status = _c()["kr_combine"](s.ptr, plan.ptr, g, p.ptr)
    nan = np.full(bins, np.nan)
    skipped = []
    for i in range(_int_of("kr_profile_int64", p, p.ptr, b"skipped")):
        skipped.append(_text_of("kr_profile_skipped", p, p.ptr, i, b"path") + ": " +
                       _text_of("kr_profile_skipped", p, p.ptr, i, b"reason"))
    if status != KR_OK:
        if status != KR_STATUS_INPUT:
            p.check(status)
        ints = np.zeros(len(_PROFILE_INTS), dtype=np.int64)
        ints[[k for k, (n, _) in enumerate(_PROFILE_INTS) if n == "skipped"][0]] = len(skipped)
        texts = np.array(["", "\n".join(skipped), p.message()], dtype=object)
        return nan, nan.copy(), ints, np.full(len(_PROFILE_DOUBLES), np.nan), texts
    record = _doubles_of("kr_profile_values", p, p.ptr, b"record")
    sigma = _doubles_of("kr_profile_values", p, p.ptr, b"sigma")
    if len(record) != bins:
        raise InputError(KR_STATUS_INPUT, f"profile {g + 1}: {len(record)} samples, the "
                         f"series' grid {bins}")
    if len(sigma) == 0:
        sigma = nan.copy()
    ints = np.array([_int_of("kr_profile_int64", p, p.ptr, _name(n)) for n, _ in _PROFILE_INTS],
                    dtype=np.int64)
    doubles = np.array([_double_of("kr_profile_double", p, p.ptr, _name(n))
                        for n, _ in _PROFILE_DOUBLES])
    used = [_text_of("kr_profile_file", p, p.ptr, i) for i in range(ints[0])]
    warnings = []
    code = ctypes.c_int32()
    for i in range(ints[4]):
        warnings.append(_text_of("kr_profile_warning", p, p.ptr, i, ctypes.byref(code)))
    texts = np.array(["\n".join(used), "\n".join(skipped), "\n".join(warnings)], dtype=object)
    return record, sigma, ints, doubles, texts


def _profile_arrays(settings, reference, files, bins, lazy, series=None, g=0):
    """The five arrays of read_profile, as Dask arrays of one task when lazy;
    read at once from the series' own plan otherwise."""
    if not lazy:
        return _read_group(series["settings"], series["plan"], g, bins)
    task = dask.delayed(read_profile, pure=True, nout=5)(settings, reference, files, bins)
    shapes = ((bins,), (bins,), (len(_PROFILE_INTS),), (len(_PROFILE_DOUBLES),),
              (len(_PROFILE_TEXTS),))
    dtypes = (np.float64, np.float64, np.int64, np.float64, object)
    return tuple(da.from_delayed(t, shape=sh, dtype=dt) for t, sh, dt in zip(task, shapes, dtypes))


def _stack(rows, lazy):
    return (da.stack if lazy else np.stack)(rows)


# ---- open_raw ----------------------------------------------------------------

def open_raw(paths, channel=None, lazy=None, station=None, **settings):
    """Reads a series of raw recorder files into xarray Datasets, as
    kavo-retrieve plans and combines them (the core's order, skips with
    their reasons, dead time, bin shift and averaging).

    paths: a file, a directory, a glob, or a list of them.  settings: the
    core's settings that read the files (READ_SETTINGS: average, dead_time,
    bin_shift, utc_offset, zenith, site, ...; the others are taken too and
    kept for retrieve_dataset).  station: a station file's path or a
    Station, its settings and channels under the keywords.

    Returns a list of Datasets, one for each bin grid of the files'
    channels, each with the channels of that grid along `channel`; with
    channel= (a device ID such as "BT0", or WAVELENGTH:TYPE[:POL] as
    kavo-retrieve's --channel) that channel's Dataset alone, and with
    channel="default" the one kavo-retrieve takes without --channel (the
    station's first elastic channel, else the reader's default).  Dimensions
    channel, time (one a profile) and range; coordinates time (the middle
    of each profile as planned), range, height, altitude (m), the header's
    fields (attributes) and the channels' (coordinates along channel), and
    of each profile, from its combination: files, time_start, time_stop
    (UTC s), shots, temperature_k, pressure_hpa, zenith_deg, dead_time_ns,
    warning_count, skipped_count and the texts input_files, skipped_files
    and warnings.  Data: signal (the combined record, mV or MHz) and
    signal_sigma (the standard error of the files' mean; NaN for a profile
    of one file).  A profile none of whose files could be used has files 0
    and NaN samples.

    lazy: Dask arrays, one task a profile (the default where Dask is
    installed), or False for NumPy arrays read at once."""
    _need_xarray()
    if lazy is None:
        lazy = dask is not None
    if lazy and dask is None:
        raise ImportError("lazy reading needs Dask (Debian: python3-dask)")
    files = _expand(paths)
    if station is not None and not isinstance(station, Station):
        station = read_station(station)
    read = _plain({**(station or {}), **settings})
    if channel is not None:
        read["channel"] = str(channel)
    if read.get("channel") == "default":
        # The channel kavo-retrieve takes without --channel.
        del read["channel"]
        series = [(None, _series_of(read, files, None))]
        channel = "default"
    elif "channel" in read:
        wanted = [read.pop("channel")]
        series = [(ch, _series_of(read, files, ch)) for ch in wanted]
    else:
        first = _series_of(read, files, None)
        series = [(ch, _series_of(read, files, ch)) for ch in _devices(first["reference"])]
    # Channels of one grid and one time axis share a Dataset.
    kinds = {}
    for ch, sr in series:
        key = (sr["grid"]["range_m"].tobytes(), tuple(tuple(g["files"]) for g in sr["groups"]))
        kinds.setdefault(key, []).append((ch, sr))
    out = [_dataset(members, read, station, lazy) for members in kinds.values()]
    if channel is not None and len(out) != 1:
        raise InputError(KR_STATUS_INPUT, f"channel {channel}: the files' planning gave "
                         f"{len(out)} grids")  # one channel is one plan: never
    return out[0] if channel is not None else out


def _dataset(members, read, station, lazy):
    ch0, first = members[0]
    grid = first["grid"]
    bins = len(grid["range_m"])
    header, _ = _raw_header(first["reference"], first["index"])
    profiles = {"signal": [], "sigma": [], "ints": [], "doubles": [], "texts": []}
    channels = {k: [] for k in _CHANNEL_DOUBLES + _CHANNEL_INTS + _CHANNEL_TEXTS}
    record = {"read_settings": read, "channels": {},
              "station": None if station is None else {"text": station.text,
                                                         "sha256": station.sha256,
                                                         "path": station.path}}
    devices = []
    for ch, sr in members:
        given = read if ch is None else dict(read, channel=ch)
        rows = [_profile_arrays(given, sr["reference"], g["files"], bins, lazy, sr, k)
                for k, g in enumerate(sr["groups"])]
        for k, key in enumerate(("signal", "sigma", "ints", "doubles", "texts")):
            profiles[key].append(_stack([r[k] for r in rows], lazy))
        _, fields = _raw_header(sr["reference"], sr["index"])
        for k in channels:
            channels[k].append(fields[k])
        device = fields["device_id"] if ch is None else ch
        devices.append(device)
        record["channels"][device] = {"reference": sr["reference"], "skipped": sr["skipped"],
                                      "name": sr["name"], "setting": ch}
    stack = _stack
    signal = stack(profiles["signal"], lazy)
    sigma = stack(profiles["sigma"], lazy)
    ints = stack(profiles["ints"], lazy)
    doubles = stack(profiles["doubles"], lazy)
    texts = stack(profiles["texts"], lazy)
    start = np.array([g["start"] for g in first["groups"]], dtype=np.int64)
    stop = np.array([g["stop"] for g in first["groups"]], dtype=np.int64)
    # The middle of each planned profile, the netCDF's time, in whole
    # nanoseconds.
    time = ((start + stop) * 500_000_000).astype("datetime64[ns]")
    ct = ("channel", "time")
    coords = {
        "channel": devices,
        "time": time,
        "range": ("range", grid["range_m"], {"units": "m",
                                             "long_name": "range from the lidar to the bin centre"}),
        "height": ("range", grid["height_m"], {"units": "m",
                                               "long_name": "height above the station"}),
        "altitude": ("range", grid["altitude_m"], {"units": "m",
                                                   "long_name": "altitude above sea level"}),
        "planned_start": ("time", start, {"units": "s since 1970-01-01 UTC"}),
        "planned_stop": ("time", stop, {"units": "s since 1970-01-01 UTC"}),
        "planned_files": ("time", np.array([len(g["files"]) for g in first["groups"]])),
    }
    for k, v in channels.items():
        coords["channel_name" if k == "name" else k] = ("channel", np.array(v))
    for k, (_, name) in enumerate(_PROFILE_INTS):
        coords[name] = (ct, ints[..., k])
    for k, (_, name) in enumerate(_PROFILE_DOUBLES):
        coords[name] = (ct, doubles[..., k])
    for k, name in enumerate(_PROFILE_TEXTS):
        coords[name] = (ct, texts[..., k])
    attrs = {"site": header["site"], "station_altitude": header["altitude_m"],
             "latitude": header["latitude_deg"], "longitude": header["longitude_deg"],
             "zenith_angle": header["zenith_deg"], "info": header["info"],
             "reference_file": first["reference"], "kavo_series": json.dumps(record)}
    return xr.Dataset(
        {"signal": (("channel", "time", "range"), signal, {"long_name": "combined record"}),
         "signal_sigma": (("channel", "time", "range"), sigma,
                          {"long_name": "standard error of the files' mean"})},
        coords=coords, attrs=attrs)


# ---- retrieve_dataset ----------------------------------------------------------

# The (time, range) products of the netCDF, by the core's names
# (kr_result_product), and whether each is a value only where the bin is
# retrieved; then the Monte-Carlo's spread.
_PRODUCTS = (("range_corrected_signal", False), ("backscatter", True),
             ("aerosol_backscatter", True), ("aerosol_extinction", True),
             ("optical_depth", True), ("molecular_backscatter", False))
_SPREAD = ("backscatter", "aerosol_backscatter", "aerosol_extinction", "optical_depth")
_PARTS = (("sigma", "uncertainty"), ("p16", "p16"), ("p84", "p84"))
_FIGURES = ("reference_altitude", "aerosol_optical_depth", "retrieval_status",
            "aerosol_optical_depth_uncertainty", "aerosol_optical_depth_p16",
            "aerosol_optical_depth_p84")


def _fields(mc):
    names = [p for p, _ in _PRODUCTS] + ["retrieval_flag"]
    if mc:
        names += [f"{q}_{suffix}" for _, suffix in _PARTS for q in _SPREAD]
    return names


def _retrieve_each(signal, sigma, files, start, stop, shots, warnings_n, zenith, altitude,
                   temperature, pressure, dead_time, warnings, inputs, channel, wavelength,
                   bin_width, bin_time, adc_bits, adc_range, photon_counting, *, settings,
                   station_altitude, mc, channels, units):
    """Every profile of a block retrieved by the core, one call a profile
    (kr_retrieve_profile):
    the products (..., field, range), the figures (..., figure) and the
    error of a profile not retrieved (...).  The core's calls write into
    the block's arrays directly, one call a product: the less Python
    between them, the more of the time runs without the GIL, in as many
    threads as the scheduler gives."""
    lead = np.broadcast_shapes(signal.shape[:-1], sigma.shape[:-1], *(
        np.shape(a) for a in (files, start, stop, shots, warnings_n, zenith, altitude,
                              temperature, pressure, dead_time, warnings, inputs, channel,
                              wavelength, bin_width, bin_time, adc_bits, adc_range,
                              photon_counting)))
    bins = signal.shape[-1]
    # NumPy inputs come with length-1 axes where they do not vary.
    signal = np.ascontiguousarray(np.broadcast_to(signal, lead + (bins,)), dtype=np.float64)
    sigma = np.ascontiguousarray(np.broadcast_to(sigma, lead + (bins,)), dtype=np.float64)
    (files, start, stop, shots, warnings_n, zenith, altitude, temperature, pressure, dead_time,
     warnings, inputs, channel, wavelength, bin_width, bin_time, adc_bits, adc_range,
     photon_counting) = (np.broadcast_to(a, lead) for a in (
         files, start, stop, shots, warnings_n, zenith, altitude, temperature, pressure,
         dead_time, warnings, inputs, channel, wavelength, bin_width, bin_time, adc_bits,
         adc_range, photon_counting))
    names = _fields(mc)
    flag_row = names.index("retrieval_flag")
    products = np.full(lead + (len(names), bins), np.nan)
    figures = np.full(lead + (len(_FIGURES),), np.nan)
    errors = np.full(lead, "", dtype=object)
    flags = np.empty(bins, dtype=np.uint8)
    flags_ptr = flags.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8))
    c = _c()
    set_double, set_int = c["kr_profile_set_double"], c["kr_profile_set_int64"]
    set_string, product = c["kr_profile_set_string"], c["kr_result_product"]
    spread, result_double = c["kr_result_spread"], c["kr_result_double"]
    result_int = c["kr_result_int64"]
    n = ctypes.c_int64()
    value, count = ctypes.c_double(), ctypes.c_int64()
    row = products.strides[-2]
    handles = {}
    # One profile and one result for the block: setting a record starts the
    # profile anew, and a retrieval fills the result anew.
    p, r = _Handle("profile"), _Handle("result")
    for at in np.ndindex(*lead):
        k_ch = int(channel[at])
        ch = channels[k_ch]
        if ch not in handles:
            handles[ch] = _settings(settings[ch])
        s = handles[ch]
        status_bits = _FILE_WARNING_BIT if warnings_n[at] > 0 else 0
        products[at + (flag_row,)] = _ABOVE_REFERENCE
        if files[at] == 0:
            figures[at + (2,)] = _NOT_RETRIEVED | status_bits
            continue
        p.check(c["kr_profile_set_values"](p.ptr, b"record", _ptr(signal[at]), bins))
        if files[at] >= 2:
            p.check(c["kr_profile_set_values"](p.ptr, b"sigma", _ptr(sigma[at]), bins))
        for name, v in ((b"bin_width_km", bin_width[at]), (b"zenith_deg", zenith[at]),
                        (b"wavelength_nm", wavelength[at]), (b"bin_time_us", bin_time[at]),
                        (b"temperature_k", temperature[at]), (b"pressure_hpa", pressure[at]),
                        (b"adc_range_v", adc_range[at]), (b"dead_time_ns", dead_time[at]),
                        (b"altitude_m", altitude[at])):
            p.check(set_double(p.ptr, name, float(v)))
        for name, v in ((b"start", start[at]), (b"stop", stop[at]), (b"shots", shots[at]),
                        (b"photon_counting", photon_counting[at]), (b"adc_bits", adc_bits[at])):
            p.check(set_int(p.ptr, name, int(v)))
        p.check(set_string(p.ptr, b"unit", _name(units[k_ch])))
        for path in inputs[at].split("\n"):
            p.check(set_string(p.ptr, b"file", _name(path)))
        if warnings[at]:
            for w in warnings[at].split("\n"):
                p.check(set_string(p.ptr, b"warning", _name(w)))
        if c["kr_retrieve_profile"](s.ptr, p.ptr, r.ptr) != KR_OK:
            figures[at + (2,)] = _NOT_RETRIEVED | status_bits
            errors[at] = r.message()
            continue
        out = products[at]
        base = out.ctypes.data
        for k, (name, _) in enumerate(_PRODUCTS):
            r.check(product(r.ptr, _BYTES[name], _at(base + k * row), bins, ctypes.byref(n)))
        r.check(c["kr_result_flags"](r.ptr, flags_ptr, bins, ctypes.byref(n)))
        out[flag_row] = flags
        if mc:
            k = len(_PRODUCTS) + 1
            for part, _ in _PARTS:
                for q in _SPREAD:
                    r.check(spread(r.ptr, _BYTES[q], _BYTES[part], _at(base + k * row), bins,
                                   ctypes.byref(n)))
                    k += 1
        # reference_altitude: the reference bin's height, m above sea level.
        r.check(result_int(r.ptr, b"k_ref", ctypes.byref(count)))
        fig = figures[at]
        fig[0] = _height(r, count.value, bins) * 1000.0 + station_altitude
        r.check(result_double(r.ptr, b"aerosol_od", ctypes.byref(value)))
        fig[1] = value.value
        r.check(result_int(r.ptr, b"warning_mask", ctypes.byref(count)))
        fig[2] = count.value
        if mc:
            for k, name in ((3, b"mc_aod_sigma"), (4, b"mc_aod_p16"), (5, b"mc_aod_p84")):
                r.check(result_double(r.ptr, name, ctypes.byref(value)))
                fig[k] = value.value
    # The writer's rule: a retrieved quantity is missing wherever the bin was
    # not retrieved (below the lowest altitude, above the reference).
    hidden = (products[..., flag_row, :].astype(np.uint8) & 3) >= 2
    for k, name in enumerate(names):
        if name != "retrieval_flag" and (k >= len(_PRODUCTS) or _PRODUCTS[k][1]):
            products[..., k, :][hidden] = np.nan
    return products, figures, errors


_BLOCK_NUMBERS = ("bin_width", "zenith", "wavelength", "bin_time", "temperature", "pressure",
                  "adc_range", "dead_time", "altitude")
_BLOCK_INTEGERS = ("files", "start", "stop", "shots", "photon_counting", "adc_bits")


def _retrieve_block(signal, sigma, files, start, stop, shots, warnings_n, zenith, altitude,
                    temperature, pressure, dead_time, warnings, inputs, channel, wavelength,
                    bin_width, bin_time, adc_bits, adc_range, photon_counting, *, settings,
                    station_altitude, mc, channels, units):
    """Every profile of a block retrieved by the core in one call
    (kr_retrieve_block): the products (..., field, range), the figures
    (..., figure) and the error of a profile not retrieved (...), the bits
    of _retrieve_each.  The Python a block costs does not grow with its
    profiles, so threads run the core's retrievals side by side; a profile
    the core refuses is retrieved again alone, for its message."""
    given = dict(signal=signal, sigma=sigma, files=files, start=start, stop=stop, shots=shots,
                 warnings_n=warnings_n, zenith=zenith, altitude=altitude,
                 temperature=temperature, pressure=pressure, dead_time=dead_time,
                 warnings=warnings, inputs=inputs, channel=channel, wavelength=wavelength,
                 bin_width=bin_width, bin_time=bin_time, adc_bits=adc_bits, adc_range=adc_range,
                 photon_counting=photon_counting)
    options = dict(settings=settings, station_altitude=station_altitude, mc=mc,
                   channels=channels, units=units)
    lead = np.broadcast_shapes(signal.shape[:-1], sigma.shape[:-1],
                               *(np.shape(v) for k, v in given.items()
                                 if k not in ("signal", "sigma")))
    bins = signal.shape[-1]
    count = int(np.prod(lead, dtype=np.int64))
    row = {k: np.broadcast_to(v, lead).reshape(count) for k, v in given.items()
           if k not in ("signal", "sigma")}
    records = np.ascontiguousarray(np.broadcast_to(signal, lead + (bins,)),
                                   dtype=np.float64).reshape(count, bins)
    sigmas = np.ascontiguousarray(np.broadcast_to(sigma, lead + (bins,)),
                                  dtype=np.float64).reshape(count, bins)
    numbers = np.empty((count, len(_BLOCK_NUMBERS)))
    for k, name in enumerate(_BLOCK_NUMBERS):
        numbers[:, k] = row[name]
    integers = np.empty((count, len(_BLOCK_INTEGERS)), dtype=np.int64)
    for k, name in enumerate(_BLOCK_INTEGERS):
        integers[:, k] = row[name]
    handles, pointers = {}, (ctypes.c_void_p * max(count, 1))()
    texts = (ctypes.c_char_p * (3 * max(count, 1)))()
    encoded = {}
    for i in range(count):
        k_ch = int(row["channel"][i])
        ch = channels[k_ch]
        if ch not in handles:
            handles[ch] = _settings(settings[ch])
        pointers[i] = handles[ch].ptr
        texts[3 * i] = encoded.setdefault(units[k_ch], _name(units[k_ch]))
        texts[3 * i + 1] = _name(row["inputs"][i])
        texts[3 * i + 2] = _name(row["warnings"][i]) if row["warnings"][i] else b""
    names = _fields(mc)
    flag_row = names.index("retrieval_flag")
    fields = [_BYTES[p] for p, _ in _PRODUCTS] + [b"flags"]
    if mc:
        fields += [f"{q}/{part}".encode() for part, _ in _PARTS for q in _SPREAD]
    wanted = [b"reference_height", b"aerosol_od", b"warning_mask"]
    if mc:
        wanted += [b"mc_aod_sigma", b"mc_aod_p16", b"mc_aod_p84"]
    products = np.full((count, len(names), bins), np.nan)
    figures = np.full((count, len(_FIGURES)), np.nan)
    got = np.full((count, len(wanted)), np.nan)
    statuses = np.empty(max(count, 1), dtype=np.int32)
    errors = np.full(count, "", dtype=object)
    r = _Handle("result")
    r.check(_c()["kr_retrieve_block"](
        pointers, count, bins, _ptr(records), _ptr(sigmas), _ptr(numbers),
        integers.ctypes.data_as(ctypes.POINTER(ctypes.c_int64)), texts,
        (ctypes.c_char_p * len(fields))(*fields), len(fields), _ptr(products),
        (ctypes.c_char_p * len(wanted))(*wanted), len(wanted), _ptr(got),
        statuses.ctypes.data_as(ctypes.POINTER(ctypes.c_int32)), r.ptr))
    statuses = statuses[:count]
    done = statuses == KR_OK
    figures[done, :len(wanted)] = got[done]
    # reference_altitude: the reference bin's height, m above sea level.
    figures[done, 0] = figures[done, 0] * 1000.0 + station_altitude
    status_bits = np.where(row["warnings_n"] > 0, _FILE_WARNING_BIT, 0)
    figures[~done, 2] = _NOT_RETRIEVED | status_bits[~done]
    products[~done, flag_row] = _ABOVE_REFERENCE
    for i in np.flatnonzero((statuses != KR_OK) & (statuses != -1)):
        one = {k: v[i] for k, v in row.items()}
        p, f, e = _retrieve_each(records[i], sigmas[i], **one, **options)
        products[i], figures[i], errors[i] = p, f, e[()]
    # The writer's rule: a retrieved quantity is missing wherever the bin was
    # not retrieved (below the lowest altitude, above the reference).
    hidden = (products[:, flag_row, :].astype(np.uint8) & 3) >= 2
    for k, name in enumerate(names):
        if name != "retrieval_flag" and (k >= len(_PRODUCTS) or _PRODUCTS[k][1]):
            products[:, k, :][hidden] = np.nan
    return (products.reshape(lead + (len(names), bins)), figures.reshape(lead + (len(_FIGURES),)),
            errors.reshape(lead))


_BYTES = {name: name.encode() for name in
          [p for p, _ in _PRODUCTS] + list(_SPREAD) + [part for part, _ in _PARTS]}


def _at(address):
    return ctypes.cast(address, ctypes.POINTER(ctypes.c_double))


def _height(r, k, bins):
    """The height (km above the instrument) of bin k of a result."""
    h = np.empty(bins)
    n = ctypes.c_int64()
    r.check(_c()["kr_result_product"](r.ptr, b"height", _ptr(h), bins, ctypes.byref(n)))
    return h[k]


_FILE_WARNING_BIT = 1 << _FILE_WARNING


def _ptr(a):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


def _record_of(ds):
    try:
        return json.loads(ds.attrs["kavo_series"])
    except (KeyError, ValueError):
        raise ValueError("not a Dataset of kavo.open_raw: it has no kavo_series attribute") \
            from None


def _series_attributes(settings, reference):
    """The core's record of the series for these settings: the global
    attributes (text and number, in the netCDF's order) and the signal's
    units."""
    s = _settings(settings)
    plan = _Handle("plan")
    _call("kr_plan_files", plan, s.ptr, _name(reference), _c_paths([reference]), 1, plan.ptr)
    text = [(n, _text_of("kr_plan_attribute", plan, s.ptr, plan.ptr, _name(n)))
            for n in _text_of("kr_plan_attributes", plan, s.ptr, plan.ptr, b"text").split("\n")]
    numbers = [(n, _double_of("kr_plan_attribute_number", plan, s.ptr, plan.ptr, _name(n)))
               for n in _text_of("kr_plan_attributes", plan, s.ptr, plan.ptr,
                                 b"number").split("\n")]
    return {"text": text, "number": numbers,
            "signal_units": _text_of("kr_plan_attribute", plan, s.ptr, plan.ptr,
                                     b"signal_units")}


def retrieve_dataset(ds, **settings):
    """Retrieves every profile of a Dataset of open_raw in the core
    (kr_retrieve_profile, as kavo-retrieve retrieves each profile of a
    series), through xarray.apply_ufunc with dask="parallelized": lazy
    where ds is, one task a chunk, each with its own handles.

    settings: the retrieval's (z_ref, z_low, lidar_ratio, mc, seed, ...),
    over those open_raw was given; the settings that read the files
    (READ_SETTINGS) belong to open_raw and are refused here.  Returns a
    Dataset of ds's coordinates with the netCDF's variables:
    range_corrected_signal, backscatter, aerosol_backscatter,
    aerosol_extinction, optical_depth, molecular_backscatter,
    retrieval_flag (channel, time, range); reference_altitude (m above sea
    level), aerosol_optical_depth, retrieval_status (the warnings a bit
    each) and retrieval_error (why a profile was not retrieved) along
    (channel, time); with mc the spread (*_uncertainty, *_p16, *_p84)."""
    _need_xarray()
    rec = _record_of(ds)
    refused = sorted(k for k in settings if k in READ_SETTINGS or k.startswith("channel."))
    if refused:
        raise UsageError(2, f"{', '.join(refused)}: these settings read the files; give them "
                         "to open_raw")
    full = dict(rec["read_settings"], **_plain(settings))
    # Each channel's settings: the channel as open_raw was given it (none
    # for kavo-retrieve's default one).
    per_channel = {}
    for ch in ds["channel"].values:
        given = rec["channels"][str(ch)]["setting"]
        per_channel[str(ch)] = full if given is None else dict(full, channel=given)
    # The rules between the settings, once, before any profile.
    for one in per_channel.values():
        check = _settings(one)
        _call("kr_settings_check", check, check.ptr, b"all")
    mc = int(full.get("mc", 0) or 0) > 0
    records = {ch: _series_attributes(per_channel[ch], rec["channels"][ch]["reference"])
               for ch in per_channel}
    names = _fields(mc)
    ct = ("channel", "time")
    # The channel of each profile by its index: numbers cross into the
    # blocks, the names and units go with the call.
    chan = xr.DataArray(np.arange(ds.sizes["channel"]), dims=("channel",))
    if ds["signal"].chunks is not None:
        chan = chan.chunk({"channel": ds["signal"].chunks[0]})
    args = [ds["signal"], ds["signal_sigma"], ds["files"], ds["time_start"], ds["time_stop"],
            ds["shots"], ds["warning_count"], ds["zenith_deg"], ds["profile_station_altitude"],
            ds["temperature_k"], ds["pressure_hpa"], ds["dead_time_ns"], ds["warnings"],
            ds["input_files"], chan, ds["profile_wavelength_nm"],
            ds["profile_bin_width_km"], ds["profile_bin_time_us"], ds["profile_adc_bits"],
            ds["profile_adc_range_v"], ds["profile_photon_counting"]]
    args = [a.reset_coords(drop=True) if isinstance(a, xr.DataArray) else a for a in args]
    products, figures, errors = xr.apply_ufunc(
        _retrieve_block, *args,
        input_core_dims=[["range"], ["range"]] + [[]] * (len(args) - 2),
        output_core_dims=[["field", "range"], ["figure"], []],
        kwargs={"settings": per_channel,
                "station_altitude": float(ds.attrs["station_altitude"]),
                "mc": mc, "channels": [str(c) for c in ds["channel"].values],
                "units": [str(u) for u in ds["unit"].values]},
        dask="parallelized",
        output_dtypes=[np.float64, np.float64, object],
        dask_gufunc_kwargs={"output_sizes": {"field": len(names), "figure": len(_FIGURES)},
                            "allow_rechunk": False})
    out = {}
    for k, name in enumerate(names):
        v = products.isel(field=k)
        out[name] = v.astype(np.uint8) if name == "retrieval_flag" else v
    for k, name in enumerate(_FIGURES):
        if not mc and k >= 3:
            continue
        v = figures.isel(figure=k)
        out[name] = v.astype(np.int32) if name == "retrieval_status" else v
    out["retrieval_error"] = errors
    result = xr.Dataset({k: v.transpose(*ct, *[d for d in v.dims if d not in ct])
                         for k, v in out.items()}, coords=ds.coords, attrs=dict(ds.attrs))
    rec["settings"] = full
    rec["records"] = records
    rec["with_uncertainty"] = mc
    result.attrs["kavo_series"] = json.dumps(rec)
    return result


# ---- to_netcdf -----------------------------------------------------------------

def to_netcdf(ds, path, channel=None, attributes=None):
    """Writes a Dataset of retrieve_dataset to `path` as kavo-retrieve's netCDF
    of the same files and settings: the same variables, values, fill values
    and attributes, the global attributes the core gives (source and history
    naming this module), input_files and skipped_input_files.  One channel
    a file: `channel` selects it where ds has several.  The file is written
    under a temporary name beside `path` and renamed over it when complete.
    A series none of whose profiles was retrieved raises InputError and
    writes nothing, as kavo-retrieve writes nothing then.  attributes: more
    global text attributes, written last (process_archive's fingerprint)."""
    _need_xarray()
    from . import netcdf as _nc
    rec = _record_of(ds)
    if "records" not in rec:
        raise ValueError("retrieve the Dataset first (kavo.retrieve_dataset): it holds no "
                         "retrieval")
    chans = [str(c) for c in ds["channel"].values]
    if channel is None:
        if len(chans) != 1:
            raise ValueError(f"{path}: a file holds one channel; the Dataset has "
                             f"{', '.join(chans)}: give channel=")
        channel = chans[0]
    one = ds.sel(channel=str(channel)).compute()
    _nc.write_series(one, path, rec, str(channel), attributes or {})
