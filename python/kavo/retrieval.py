"""kavo-retrieve's retrieval for NumPy: a ctypes binding of the retrieval
core's C API (libKavoRetrieve.so.1, KavoRetrieve.dll; include/kavo_retrieve.h
is its contract).  Every number here is the core's: the module converts
arguments and results and computes nothing of its own.

- read_raw(path): a raw recorder file's header and channels, in physical
  units (kr_raw_file_read);
- retrieve(raw, bin_width=None, channel=None, **settings): one profile
  (kr_retrieve for an array, kr_plan_series, kr_combine and
  kr_retrieve_profile for a RawFile, as kavo-retrieve retrieves the file);
- find_reference(...): the automatic reference (kr_search_reference);
- monte_carlo(...): the Monte-Carlo uncertainty (kr_monte_carlo);
- glue(analog, photon, bin_width, shots, **settings): an analog and a
  photon-counting channel glued into one profile in MHz (kr_glue), which
  retrieve and monte_carlo take as they take a raw file;
- apply_overlap(signal, bin_width, noise=None, **settings): the overlap
  correction of a background-free signal (kr_apply_overlap);
- read_station(path): a station file's settings, its TOML read with
  tomllib and each value handed to the core with its kind
  (kr_settings_set_station), as kavo-retrieve --station reads it; each of
  the three above takes station= too;
- read_sounding(path): a radiosonde sounding's levels (kr_sounding_read),
  the file the setting sounding= gives every retrieval.

The settings are the core's settings table's names, kavo-retrieve's options
without their dashes (z_ref for --z-ref, lidar_ratio, ref_range, layer, ...;
docs/c-api.md lists them): a str is given as the option's text, an int as a
count (or, for a setting that is a number with a unit, as that number), a
float with every bit, a bool as a flag, a pair as "LOW,HIGH", a path
(os.PathLike) as its text.  A failure of
the core raises a KavoError carrying the core's status and message.
"""
import ctypes
import datetime
import hashlib
import math
import os
import stat
import tomllib
from dataclasses import dataclass, field

import numpy as np

from . import _profile, _retrieve_library, _retrieve_error, retrieve_library_path

__all__ = [
    "KavoError", "UsageError", "InputError", "ResourceError", "InternalError",
    "RawFile", "Channel", "read_raw", "Retrieval", "retrieve", "ReferenceWindow", "RayleighFit",
    "ReferenceCandidate", "ReferenceSearch", "find_reference", "Spread", "MonteCarlo",
    "monte_carlo", "Station", "read_station", "RETRIEVE_EXPORTS", "FLAG_RETRIEVED", "FLAG_CLEARED",
    "FLAG_BELOW_LOWEST", "FLAG_ABOVE_TOP", "FLAG_STATUS_MASK", "FLAG_LOW_SNR", "FLAG_SIGNAL_LOST",
    "FLAG_SATURATED", "FLAG_BRIDGED", "FLAG_BELOW_OVERLAP", "FLAG_OVERLAP_CORRECTED", "api_version",
    "GluedProfile", "glue", "OverlapCorrection", "apply_overlap",
    "Sounding", "read_sounding",
]

# ---- Prototypes of the C API ------------------------------------------------

_h = ctypes.c_void_p                    # any handle, kr_X *
_hh = ctypes.POINTER(ctypes.c_void_p)   # kr_X **
_s = ctypes.c_char_p                    # const char * (and char * out)
_ss = ctypes.POINTER(ctypes.c_char_p)   # const char *const *
_d = ctypes.c_double
_pd = ctypes.POINTER(ctypes.c_double)
_i32 = ctypes.c_int32
_i64 = ctypes.c_int64
_pi32 = ctypes.POINTER(ctypes.c_int32)
_pi64 = ctypes.POINTER(ctypes.c_int64)
_pu8 = ctypes.POINTER(ctypes.c_uint8)

# function -> (result type, argument types), as include/kavo_retrieve.h
# declares them (a test compares the two).
RETRIEVE_EXPORTS = {"kr_api_version": (_i32, [])}
for _k in ("settings", "raw_file", "plan", "profile", "result", "overlap", "sounding"):
    RETRIEVE_EXPORTS[f"kr_{_k}_new"] = (_i32, [_hh])
    RETRIEVE_EXPORTS[f"kr_{_k}_free"] = (None, [_h])
    RETRIEVE_EXPORTS[f"kr_{_k}_message"] = (_s, [_h])
RETRIEVE_EXPORTS.update({
    "kr_settings_set_double": (_i32, [_h, _s, _d]),
    "kr_settings_set_int64": (_i32, [_h, _s, _i64]),
    "kr_settings_set_string": (_i32, [_h, _s, _s]),
    "kr_settings_set_station": (_i32, [_h, _s, _i32, _s]),
    "kr_settings_check": (_i32, [_h, _s]),
    "kr_settings_get": (_i32, [_h, _s, _s, _i64, _pi64]),
    "kr_raw_file_read": (_i32, [_h, _s]),
    "kr_raw_file_header_double": (_i32, [_h, _s, _pd]),
    "kr_raw_file_header_int64": (_i32, [_h, _s, _pi64]),
    "kr_raw_file_header_string": (_i32, [_h, _s, _s, _i64, _pi64]),
    "kr_raw_file_channel_double": (_i32, [_h, _i32, _s, _pd]),
    "kr_raw_file_channel_int64": (_i32, [_h, _i32, _s, _pi64]),
    "kr_raw_file_channel_string": (_i32, [_h, _i32, _s, _s, _i64, _pi64]),
    "kr_raw_file_channel_values": (_i32, [_h, _i32, _pd, _i64, _pi64]),
    "kr_plan_series": (_i32, [_h, _ss, _i32, _h]),
    "kr_plan_count": (_i32, [_h, _s, _pi64]),
    "kr_plan_file": (_i32, [_h, _i64, _s, _i64, _pi64, _pi64]),
    "kr_plan_group": (_i32, [_h, _i64, _pi64, _i64, _pi64]),
    "kr_plan_skip": (_i32, [_h, _i64, _s, _i64, _pi64]),
    "kr_plan_channel": (_i32, [_h, _pi32, _s, _i64, _pi64]),
    "kr_combine": (_i32, [_h, _h, _i64, _h]),
    "kr_profile_values": (_i32, [_h, _s, _pd, _i64, _pi64]),
    "kr_profile_double": (_i32, [_h, _s, _pd]),
    "kr_profile_int64": (_i32, [_h, _s, _pi64]),
    "kr_profile_string": (_i32, [_h, _s, _s, _i64, _pi64]),
    "kr_profile_file": (_i32, [_h, _i64, _s, _i64, _pi64]),
    "kr_profile_warning": (_i32, [_h, _i64, _pi32, _s, _i64, _pi64]),
    "kr_retrieve": (_i32, [_h, _pd, _i64, _h]),
    "kr_retrieve_profile": (_i32, [_h, _h, _h]),
    "kr_search_reference": (_i32, [_h, _pd, _i64, _h]),
    "kr_monte_carlo": (_i32, [_h, _pd, _pd, _i64, _i64, _h]),
    "kr_result_profile_status": (_i32, [_h, _pi32]),
    "kr_result_product": (_i32, [_h, _s, _pd, _i64, _pi64]),
    "kr_result_flags": (_i32, [_h, _pu8, _i64, _pi64]),
    "kr_result_spread": (_i32, [_h, _s, _s, _pd, _i64, _pi64]),
    "kr_result_double": (_i32, [_h, _s, _pd]),
    "kr_result_int64": (_i32, [_h, _s, _pi64]),
    "kr_result_warning": (_i32, [_h, _i64, _pi32, _s, _i64, _pi64]),
    "kr_result_search_windows": (_i32, [_h, _s, _pd, _i64, _pi64]),
    "kr_result_array": (_i32, [_h, _s, _pd, _i64, _pi64]),
    "kr_result_string": (_i32, [_h, _s, _s, _i64, _pi64]),
    "kr_sounding_read": (_i32, [_h, _s]),
    "kr_sounding_values": (_i32, [_h, _s, _pd, _i64, _pi64]),
    "kr_sounding_int64": (_i32, [_h, _s, _pi64]),
    "kr_sounding_string": (_i32, [_h, _s, _s, _i64, _pi64]),
    "kr_glue": (_i32, [_h, _pd, _pd, _i64, _i64, _h]),
    "kr_apply_overlap": (_i32, [_h, _pd, _pd, _i64, _h]),
    "kr_overlap_values": (_i32, [_h, _s, _pd, _i64, _pi64]),
    "kr_overlap_flags": (_i32, [_h, _pu8, _i64, _pi64]),
    "kr_overlap_int64": (_i32, [_h, _s, _pi64]),
    # A series as a dataset (1.3).
    "kr_raw_file_read_head": (_i32, [_h, _s]),
    "kr_plan_files": (_i32, [_h, _s, _ss, _i32, _h]),
    "kr_plan_group_int64": (_i32, [_h, _i64, _s, _pi64]),
    "kr_plan_skipped": (_i32, [_h, _i64, _s, _s, _i64, _pi64]),
    "kr_plan_grid": (_i32, [_h, _h, _s, _pd, _i64, _pi64]),
    "kr_plan_attributes": (_i32, [_h, _h, _s, _s, _i64, _pi64]),
    "kr_plan_attribute": (_i32, [_h, _h, _s, _s, _i64, _pi64]),
    "kr_plan_attribute_number": (_i32, [_h, _h, _s, _pd]),
    "kr_profile_skipped": (_i32, [_h, _i64, _s, _s, _i64, _pi64]),
    "kr_profile_set_values": (_i32, [_h, _s, _pd, _i64]),
    "kr_profile_set_double": (_i32, [_h, _s, _d]),
    "kr_retrieve_block": (_i32, [_hh, _i64, _i64, _pd, _pd, _pd, _pi64, _ss, _ss, _i64, _pd, _ss,
                                 _i64, _pd, _pi32, _h]),
    "kr_profile_set_int64": (_i32, [_h, _s, _i64]),
    "kr_profile_set_string": (_i32, [_h, _s, _s]),
})

# The C API's version this module was written for: a library of the same
# major version and at least this minor one.
_API_MAJOR, _API_MINOR = 1, 3

KR_OK, KR_STATUS_INPUT, KR_STATUS_USAGE, KR_STATUS_RESOURCE, KR_STATUS_INTERNAL = 0, 1, 2, 4, 5

# The status bits of a bin's flags (Retrieval.flag); Retrieval.flags keeps
# every bit.
FLAG_RETRIEVED = 0     # total backscatter retrieved
FLAG_CLEARED = 1       # retrieved negative or NaN, cleared
FLAG_BELOW_LOWEST = 2  # below the lowest retrieved altitude
FLAG_ABOVE_TOP = 3     # the reference bin and above, or beyond the last kept bin
FLAG_STATUS_MASK = 3
# The notes above the status, a bit each (Retrieval.flags).
FLAG_LOW_SNR = 0x04            # the signal is near its noise
FLAG_SIGNAL_LOST = 0x08        # no usable signal left
FLAG_SATURATED = 0x10          # the recorder saturated or clipped
FLAG_BRIDGED = 0x20            # no signal: its logarithm interpolated
FLAG_BELOW_OVERLAP = 0x40      # overlap below overlap_min, or not known: not retrieved
FLAG_OVERLAP_CORRECTED = 0x80  # the signal divided by an overlap below 1


class KavoError(Exception):
    """A failure of the retrieval core: .status (KR_STATUS_*) and .message,
    the core's own text."""

    def __init__(self, status, message):
        super().__init__(message or f"the retrieval core failed with status {status}")
        self.status, self.message = status, message


class UsageError(KavoError, ValueError):
    """A setting unknown, of the wrong type or refused, settings that refuse
    each other (kavo-retrieve's exit status 2)."""


class InputError(KavoError, ValueError):
    """Data that cannot be read or settings that do not fit the data
    (kavo-retrieve's exit status 1)."""


class ResourceError(KavoError, MemoryError):
    """Out of memory: an input too large to read or retrieve (the message
    names it)."""


class InternalError(KavoError, RuntimeError):
    """A fault of the library."""


_ERRORS = {KR_STATUS_INPUT: InputError, KR_STATUS_USAGE: UsageError,
           KR_STATUS_RESOURCE: ResourceError}


def _bind():
    if _retrieve_library is None:
        return None
    fns = {}
    for name, (restype, argtypes) in RETRIEVE_EXPORTS.items():
        try:
            f = getattr(_retrieve_library, name)
        except AttributeError:
            raise OSError(f"{retrieve_library_path} has no {name}: a C API older than "
                          f"{_API_MAJOR}.{_API_MINOR}") from None
        f.restype, f.argtypes = restype, argtypes
        fns[name] = f
    version = fns["kr_api_version"]()
    if version // 1000 != _API_MAJOR or version % 1000 < _API_MINOR:
        raise OSError(f"{retrieve_library_path} has the C API {version // 1000}.{version % 1000};"
                      f" this module needs {_API_MAJOR}.{_API_MINOR} or a later {_API_MAJOR}.x")
    return fns


_kr = _bind()


def _c():
    if _kr is None:
        raise OSError(f"the retrieval core's library is not loaded: {_retrieve_error}")
    return _kr


def api_version():
    """The loaded C API's version, major x 1000 + minor."""
    return _c()["kr_api_version"]()


# ---- Handles and calls -------------------------------------------------------

class _Handle:
    """An owned kr_X handle, freed with the object."""

    def __init__(self, kind):
        self.kind = kind
        self._free = _c()[f"kr_{kind}_free"]
        self._message = _c()[f"kr_{kind}_message"]
        p = ctypes.c_void_p()
        status = _c()[f"kr_{kind}_new"](ctypes.byref(p))
        if status != KR_OK:
            raise (_ERRORS.get(status, InternalError))(status, f"kr_{kind}_new failed")
        self.ptr = p

    def __del__(self):
        if getattr(self, "ptr", None):
            self._free(self.ptr)
            self.ptr = None

    def message(self):
        m = self._message(self.ptr)
        return m.decode("utf-8", "replace") if m else ""

    def check(self, status):
        if status != KR_OK:
            raise (_ERRORS.get(status, InternalError))(status, self.message())


def _call(name, handle, *args):
    """Calls kr_NAME, its message read from `handle` (the handle it writes)."""
    handle.check(_c()[name](*args))


def _name(s):
    return s.encode("utf-8")


def _array(fn, h, *args, dtype=np.float64, ctype=_pd):
    """A length query, then the values (arrays and text out)."""
    n = ctypes.c_int64()
    _call(fn, h, h.ptr, *args, None, 0, ctypes.byref(n))
    out = np.empty(n.value, dtype=dtype)
    if n.value:
        _call(fn, h, h.ptr, *args, out.ctypes.data_as(ctype), n.value, ctypes.byref(n))
    return out


def _text(fn, h, *args):
    n = ctypes.c_int64()
    _call(fn, h, h.ptr, *args, None, 0, ctypes.byref(n))
    buf = ctypes.create_string_buffer(n.value + 1)
    _call(fn, h, h.ptr, *args, buf, n.value + 1, ctypes.byref(n))
    return buf.value.decode("utf-8", "replace")


def _double(fn, h, *args):
    v = ctypes.c_double()
    _call(fn, h, h.ptr, *args, ctypes.byref(v))
    return v.value


def _int(fn, h, *args):
    v = ctypes.c_int64()
    _call(fn, h, h.ptr, *args, ctypes.byref(v))
    return v.value


def _number_text(v):
    # The shortest text that reads back to the same double.
    return repr(float(v))


def _settings(settings):
    """A kr_settings handle holding `settings` (names of the settings
    table); None values are left to their defaults."""
    h = _Handle("settings")
    for name, value in settings.items():
        if value is None:
            continue
        key = _name(name)
        if isinstance(value, os.PathLike):
            value = os.fspath(value)
            if isinstance(value, bytes):
                value = os.fsdecode(value)
        if isinstance(value, str):
            _call("kr_settings_set_string", h, h.ptr, key, _name(value))
        elif isinstance(value, (bool, np.bool_)):
            _call("kr_settings_set_int64", h, h.ptr, key, 1 if value else 0)
        elif isinstance(value, (int, np.integer)):
            status = _c()["kr_settings_set_int64"](h.ptr, key, int(value))
            if status == KR_STATUS_USAGE and "kr_settings_set_double" in h.message():
                status = _c()["kr_settings_set_double"](h.ptr, key, float(value))
            h.check(status)
        elif isinstance(value, (float, np.floating)):
            _call("kr_settings_set_double", h, h.ptr, key, float(value))
        elif isinstance(value, (tuple, list)):
            if len(value) != 2:
                raise ValueError(f"{name}: expected a pair (LOW, HIGH), not {value!r}")
            _call("kr_settings_set_string", h, h.ptr, key,
                  _name(",".join(_number_text(v) for v in value)))
        else:
            raise TypeError(f"setting {name}: expected a str, int, float, bool or a pair, "
                            f"not {type(value).__name__}")
    return h


# ---- Station files -------------------------------------------------------------

# The kinds of a station file's values (KR_VALUE_* of the header).
(_VALUE_STRING, _VALUE_INTEGER, _VALUE_REAL, _VALUE_BOOLEAN, _VALUE_ARRAY, _VALUE_OTHER,
 _VALUE_TABLE, _VALUE_DATE_TIME) = range(1, 9)

# A station file is a few kilobytes; more is refused unread, as
# kavo-retrieve refuses it.
_MAX_STATION_BYTES = 1 << 20


class Station(dict):
    """A station file's settings by the core's names, in the order the core
    was given them: top-level keys as they are (z_ref, lidar_ratio, ...),
    the K-th [[channel]] entry's as channel.K.NAME (channel.2.dead_time).
    Values are Python's: int, float, str, bool, and a pair of numbers as a
    tuple.  `path`, `text` (the file as read) and `sha256` (hashlib's hex
    digest of its bytes, the netCDF attribute station_file_sha256 of
    kavo-retrieve) come with it.  Given to retrieve, find_reference or
    monte_carlo as station=, or unpacked as keywords (**station)."""

    def __init__(self, path, text, sha256):
        super().__init__()
        self.path, self.text, self.sha256 = path, text, sha256


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _station_value(v):
    """The kind, the text for the core and the Python value of a TOML value
    as tomllib gives it."""
    if isinstance(v, bool):
        return _VALUE_BOOLEAN, "true" if v else "false", v
    if isinstance(v, int):
        return _VALUE_INTEGER, str(v), v
    if isinstance(v, float):
        return _VALUE_REAL, repr(v), v
    if isinstance(v, str):
        # The C API takes text to its first NUL; another control character
        # draws the core's refusal of control characters all the same.
        return _VALUE_STRING, v.replace("\x00", "\x01"), v
    if isinstance(v, list):
        if all(_is_number(x) for x in v):
            return _VALUE_ARRAY, ",".join(str(x) if isinstance(x, int) else repr(x)
                                          for x in v), tuple(v)
        return _VALUE_OTHER, "", v
    if isinstance(v, dict):
        return _VALUE_TABLE, "", v
    if isinstance(v, (datetime.date, datetime.time)):
        return _VALUE_DATE_TIME, "", v
    raise TypeError(f"a TOML value of no known kind: {type(v).__name__}")


def read_station(path):
    """Reads a station file, as kavo-retrieve --station reads it: TOML
    (tomllib) whose top-level keys are settings by the core's names and
    whose [[channel]] entries are the station's channels (device,
    wavelength in nm, role, pair, dead_time, bin_shift).  Every value is
    handed to the core with its kind (kr_settings_set_station), in the
    order of the keys' names (a channel's device first), and the channels'
    rules are checked (kr_settings_check): the core's messages, those of
    kavo-retrieve without the line.  Returns a Station; a fault raises
    InputError "PATH: message"."""
    path = os.fspath(path)
    try:
        # By its status first: a FIFO would block the read.
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise InputError(KR_STATUS_INPUT, f"{path}: not opened: not a regular file")
        with open(path, "rb") as f:
            data = f.read(_MAX_STATION_BYTES + 1)
    except OSError as e:
        raise InputError(KR_STATUS_INPUT, f"{path}: cannot open: {e.strerror}") from None
    if len(data) > _MAX_STATION_BYTES:
        raise InputError(KR_STATUS_INPUT, f"{path}: more than {_MAX_STATION_BYTES} bytes; a "
                         "station file of settings is a few kilobytes")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise InputError(KR_STATUS_INPUT, f"{path}: not TOML: not UTF-8 text (byte "
                         f"{e.start + 1})") from None
    try:
        doc = tomllib.loads(text[1:] if text.startswith("\ufeff") else text)
    except tomllib.TOMLDecodeError as e:
        raise InputError(KR_STATUS_INPUT, f"{path}: not TOML: {e}") from None
    station = Station(path, text, hashlib.sha256(data).hexdigest())
    h = _Handle("settings")

    def put(name, value):
        kind, text, mine = _station_value(value)
        status = _c()["kr_settings_set_station"](h.ptr, _name(name), kind, _name(text))
        if status != KR_OK:
            raise InputError(status, f"{path}: {h.message()}")
        station[name] = mine

    for key in sorted(doc):
        value = doc[key]
        if key != "channel" or not isinstance(value, list) or \
                not any(isinstance(item, dict) for item in value):
            put(key, value)
            continue
        for k, entry in enumerate(value, 1):
            prefix = f"channel.{k}"
            if not isinstance(entry, dict):
                put(prefix, entry)  # refused: a channel is a table
            if not entry:
                raise InputError(KR_STATUS_INPUT, f"{path}: channel {k}: no device; give the "
                                 "device ID of its dataset in the raw files, such as BT0")
            if "device" in entry:
                put(prefix + ".device", entry["device"])
            for name in sorted(entry):
                if name != "device":
                    put(f"{prefix}.{name}", entry[name])
    status = _c()["kr_settings_check"](h.ptr, b"channels")
    if status != KR_OK:
        raise InputError(status, f"{path}: {h.message()}")
    return station


def _with_station(raw, station, settings):
    """The settings of a call given station=: the station file's, the
    keywords over them, as kavo-retrieve's options override --station."""
    if station is None:
        return settings
    if not isinstance(raw, RawFile):
        raise ValueError("station is for a RawFile (kavo.read_raw): a station file holds the "
                         "settings of raw recorder files")
    if not isinstance(station, Station):
        station = read_station(station)
    return {**station, **settings}


# ---- Raw recorder files ------------------------------------------------------

_HEADER_DOUBLES = ("altitude_m", "longitude_deg", "latitude_deg", "zenith_deg", "azimuth_deg",
                   "temperature_c", "pressure_hpa")
_HEADER_INTS = ("start", "stop", "channels", "lasers", "laser1_shots", "laser2_shots",
                "laser3_shots")
_HEADER_TEXTS = ("file_name", "site", "info")
_CHANNEL_DOUBLES = ("wavelength_nm", "bin_width_m", "pmt_voltage", "adc_range_v",
                    "discriminator", "bin_time_us")
_CHANNEL_INTS = ("bins", "shots", "adc_bits", "laser", "active", "photon_counting")
_CHANNEL_TEXTS = ("device_id", "polarisation", "unit", "name")


@dataclass
class Channel:
    """One channel (dataset) of a raw file: its index in the file, its
    header fields (wavelength_nm, bin_width_m, ..., name as kavo-retrieve
    names it) and its samples in physical units (mV or MHz, `unit`)."""
    index: int
    fields: dict
    values: np.ndarray

    @property
    def name(self):
        return self.fields["name"]


@dataclass
class RawFile:
    """A raw recorder file as the core reads it: `header` (altitude_m,
    latitude_deg, zenith_deg, temperature_c, pressure_hpa (NaN where the
    header has none), start, stop, site, ...) and every channel.  Given to
    retrieve, find_reference or monte_carlo it is retrieved as
    kavo-retrieve retrieves the file: its default channel unless `channel`
    names one, its bin width, zenith angle, wavelength and ground
    atmosphere from the header unless the settings give them."""
    path: str
    header: dict
    channels: list

    def channel(self, name):
        """The channel of that name (Channel.name) or index."""
        if isinstance(name, (int, np.integer)):
            return self.channels[int(name)]
        for c in self.channels:
            if c.name == name:
                return c
        raise KeyError(f"no channel {name!r} in {self.path} (there are "
                       f"{', '.join(c.name for c in self.channels)})")


def read_raw(path):
    """Reads a raw recorder file (kr_raw_file_read): a RawFile.  A file that
    cannot be read or is no whole raw file raises InputError with the
    reader's message (the file, the line or dataset, the byte offset)."""
    path = str(path)
    h = _Handle("raw_file")
    _call("kr_raw_file_read", h, h.ptr, _name(path))
    header = {}
    for k in _HEADER_DOUBLES:
        header[k] = _double("kr_raw_file_header_double", h, _name(k))
    for k in _HEADER_INTS:
        header[k] = _int("kr_raw_file_header_int64", h, _name(k))
    for k in _HEADER_TEXTS:
        header[k] = _text("kr_raw_file_header_string", h, _name(k))
    channels = []
    for i in range(header["channels"]):
        f = {}
        for k in _CHANNEL_DOUBLES:
            f[k] = _double("kr_raw_file_channel_double", h, i, _name(k))
        for k in _CHANNEL_INTS:
            f[k] = _int("kr_raw_file_channel_int64", h, i, _name(k))
        for k in _CHANNEL_TEXTS:
            f[k] = _text("kr_raw_file_channel_string", h, i, _name(k))
        channels.append(Channel(i, f, _array("kr_raw_file_channel_values", h, i)))
    return RawFile(path, header, channels)


# ---- Soundings -----------------------------------------------------------------

@dataclass
class Sounding:
    """A radiosonde sounding as the core reads it (kr_sounding_read), one
    element a level, bottom up: height (km above sea level, geometric: a
    geopotential height, TEXT:LIST's HGHT, converted), pressure (hPa),
    temperature (K), relative_humidity (%, NaN where not measured), density
    (cm^-3, the ideal gas's, as the retrieval takes it) and line (the
    file's line of each level); form ("table" or "University of Wyoming
    TEXT:LIST"), station and time ("" where the file names none), skipped
    (TEXT:LIST levels without a pressure, height or temperature),
    geopotential and has_humidity, unused_columns (the table's columns not
    read)."""
    path: str
    form: str
    station: str
    time: str
    height: np.ndarray
    pressure: np.ndarray
    temperature: np.ndarray
    relative_humidity: np.ndarray
    density: np.ndarray
    line: np.ndarray
    skipped: int
    geopotential: bool
    has_humidity: bool
    unused_columns: list


def read_sounding(path):
    """Reads a radiosonde sounding as retrieve(..., sounding=path) reads it
    (kr_sounding_read): a table whose header names each column and its
    unit (pressure_hPa height_m temperature_C ...) or a University of
    Wyoming TEXT:LIST page.  Returns a Sounding; a file that cannot be read
    or is no sounding raises InputError with the reader's message (the
    file, the line, the column and what was expected)."""
    path = os.fsdecode(os.fspath(path))
    h = _Handle("sounding")
    _call("kr_sounding_read", h, h.ptr, _name(path))
    values = {k: _array("kr_sounding_values", h, _name(k))
              for k in ("height", "pressure", "temperature", "relative_humidity", "density",
                        "line")}
    text = lambda k: _text("kr_sounding_string", h, _name(k))  # noqa: E731
    number = lambda k: _int("kr_sounding_int64", h, _name(k))  # noqa: E731
    unused = text("unused_columns")
    return Sounding(path=text("file"), form=text("form"), station=text("station"),
                    time=text("time"), height=values["height"], pressure=values["pressure"],
                    temperature=values["temperature"],
                    relative_humidity=values["relative_humidity"], density=values["density"],
                    line=values["line"].astype(np.int64), skipped=number("skipped"),
                    geopotential=bool(number("geopotential")),
                    has_humidity=bool(number("has_humidity")),
                    unused_columns=unused.split(",") if unused else [])


# ---- Results -------------------------------------------------------------------

@dataclass
class ReferenceWindow:
    """The reference window: bins first..last, the window value of the
    range-corrected signal and its signal-to-noise ratio."""
    first: int
    last: int
    rcs: float
    snr: float


@dataclass
class RayleighFit:
    """The weighted fit of rcs by A (beta_mol T^2)^slope over bins
    first..last (offset: ln A - slope mean(ln(beta_mol T^2))); `used` bins
    had signal; valid: at least 3 of them and a fit that converged."""
    first: int
    last: int
    used: int = 0
    slope: float = 0.0
    slope_sigma: float = 0.0
    offset: float = 0.0
    chi2_reduced: float = 0.0
    valid: bool = False


@dataclass
class ReferenceCandidate:
    """One position of the fit window: its centre bin, its Rayleigh fit,
    its signal-to-noise ratio and whether it is acceptable."""
    centre: int
    fit: RayleighFit
    snr: float
    acceptable: bool


@dataclass
class ReferenceSearch:
    """The automatic reference: the bins low..high of the search range, the
    window's half width and step in bins, every window tried (bottom up)
    and the index of the chosen one; k_ref its centre bin, z_ref the height
    (km) the inversion takes for it, altitude the centre's bin-centre
    height; retrieval the retrieval with it."""
    low: int
    high: int
    half: int
    step: int
    windows: list
    chosen: int
    k_ref: int
    z_ref: float
    altitude: float
    retrieval: object = None

    def best(self):
        return self.windows[self.chosen]


@dataclass
class Retrieval:
    """A retrieved profile, the core's result.  Arrays have one element per
    processed bin: altitude (km above the instrument), raw, signal, rcs,
    lrcs, density (cm^-3), beta_mol, ext_molecular, tau_molecular, noise,
    range2 and the products beta_total, beta_aerosol, ext_aerosol,
    extinction, optical_depth (NaN where flag is other than
    FLAG_RETRIEVED).  flag: each bin's status (the low two bits of flags,
    every bit of the core's bin flags)."""
    settings: dict
    altitude: np.ndarray
    raw: np.ndarray
    signal: np.ndarray
    rcs: np.ndarray
    lrcs: np.ndarray
    density: np.ndarray
    beta_mol: np.ndarray
    ext_molecular: np.ndarray
    tau_molecular: np.ndarray
    noise: np.ndarray
    range2: np.ndarray
    beta_total: np.ndarray
    beta_aerosol: np.ndarray
    ext_aerosol: np.ndarray
    extinction: np.ndarray
    optical_depth: np.ndarray
    flags: np.ndarray
    flag: np.ndarray
    base_altitude: float
    cos_zenith: float
    background: float
    background_sigma: float
    cross_section: float
    cross_section_source: str
    z_ref: float
    k_ref: int
    k_low: int
    last_retrieved: int
    last_bin: int
    cleared: int
    reference: ReferenceWindow
    fit: RayleighFit
    aerosol_od: float
    molecular_od: float
    layer: dict = None
    search: ReferenceSearch = None
    warnings: list = field(default_factory=list)
    warning_codes: list = field(default_factory=list)
    overlap: np.ndarray = None  # each bin's overlap the signal was corrected by; None without
    overlap_low: int = 0        # the lowest bin the overlap lets the retrieval start from


_PRODUCTS = {"altitude": "height", "raw": "raw_signal", "rcs": "range_corrected_signal",
             "beta_total": "backscatter", "beta_mol": "molecular_backscatter",
             "beta_aerosol": "aerosol_backscatter", "extinction": "extinction",
             "ext_aerosol": "aerosol_extinction", "optical_depth": "optical_depth"}
_ARRAYS = {"signal": "signal", "lrcs": "lrcs", "density": "density",
           "ext_molecular": "molecular_extinction", "tau_molecular": "molecular_optical_depth",
           "noise": "noise", "range2": "range2"}
_LAYER_FIGURES = ("s_beta", "a_beta", "s_ext", "mean_beta_total", "mean_beta_aerosol",
                  "mean_ext_aerosol")


def _search_of(r):
    d = lambda k: _double("kr_result_double", r, _name(k))  # noqa: E731
    i = lambda k: _int("kr_result_int64", r, _name(k))  # noqa: E731
    if not i("auto_reference"):
        return None
    col = {k: _array("kr_result_search_windows", r, _name(k))
           for k in ("centre", "snr", "slope", "slope_sigma", "chi2", "used", "acceptable",
                     "first", "last", "offset", "valid")}
    windows = [ReferenceCandidate(
        int(col["centre"][j]),
        RayleighFit(int(col["first"][j]), int(col["last"][j]), int(col["used"][j]),
                    float(col["slope"][j]), float(col["slope_sigma"][j]),
                    float(col["offset"][j]), float(col["chi2"][j]), bool(col["valid"][j])),
        float(col["snr"][j]), bool(col["acceptable"][j])) for j in range(len(col["centre"]))]
    chosen = i("search_chosen")
    return ReferenceSearch(i("search_low"), i("search_high"), i("search_half"),
                           i("search_step"), windows, chosen, i("k_ref"), d("z_ref"), math.nan)


def _retrieval_of(r, settings):
    """The Retrieval of a filled kr_result."""
    d = lambda k: _double("kr_result_double", r, _name(k))  # noqa: E731
    i = lambda k: _int("kr_result_int64", r, _name(k))  # noqa: E731
    arrays = {a: _array("kr_result_product", r, _name(p)) for a, p in _PRODUCTS.items()}
    arrays.update({a: _array("kr_result_array", r, _name(p)) for a, p in _ARRAYS.items()})
    flags = _array("kr_result_flags", r, dtype=np.uint8, ctype=_pu8)
    overlap = _array("kr_result_array", r, _name("overlap"))
    warnings, codes = [], []
    for k in range(i("warnings")):
        code = ctypes.c_int32()
        warnings.append(_warning(r, k, code))
        codes.append(code.value)
    layer = None
    if i("layer_first") >= 0:
        layer = {"first": i("layer_first"), "last": i("layer_last"),
                 "aerosol_od": d("layer_aod")}
        layer.update({k: d("layer_" + k) for k in _LAYER_FIGURES})
    out = Retrieval(
        settings=dict(settings), flags=flags, flag=flags & FLAG_STATUS_MASK,
        base_altitude=d("base_altitude"), cos_zenith=d("cos_zenith"),
        background=d("background"), background_sigma=d("background_sigma"),
        cross_section=d("cross_section"),
        cross_section_source=_text("kr_result_string", r, _name("cross_section_source")),
        z_ref=d("z_ref"), k_ref=i("k_ref"), k_low=i("k_low"),
        last_retrieved=i("last_retrieved"), last_bin=i("last_bin"), cleared=i("cleared"),
        reference=ReferenceWindow(i("reference_first"), i("reference_last"),
                                  d("reference_value"), d("reference_snr")),
        fit=RayleighFit(i("fit_first"), i("fit_last"), i("fit_used"), d("fit_slope"),
                        d("fit_slope_sigma"), d("fit_offset"), d("fit_chi2"),
                        bool(i("fit_valid"))),
        aerosol_od=d("aerosol_od"), molecular_od=d("molecular_od"), layer=layer,
        search=_search_of(r), warnings=warnings, warning_codes=codes,
        overlap=overlap if len(overlap) else None, overlap_low=i("overlap_low"), **arrays)
    if out.search is not None:
        out.search.altitude = float(out.altitude[out.search.k_ref])
        out.search.retrieval = out
    return out


def _warning(r, k, code):
    n = ctypes.c_int64()
    _call("kr_result_warning", r, r.ptr, k, ctypes.byref(code), None, 0, ctypes.byref(n))
    buf = ctypes.create_string_buffer(n.value + 1)
    _call("kr_result_warning", r, r.ptr, k, ctypes.byref(code), buf, n.value + 1,
          ctypes.byref(n))
    return buf.value.decode("utf-8", "replace")


def _record(raw):
    record = _profile(raw, "raw")
    if len(record) == 0:
        raise ValueError("raw holds no sample")
    return record


def _run(raw, bin_width, channel, settings, call, sigma=None, budget=0, station=None):
    """The filled kr_result of `call` ("retrieve", "search", "mc") on an
    array or a RawFile, and the settings it was given."""
    settings = _with_station(raw, station, dict(settings))
    if bin_width is not None:
        settings["bin_width"] = bin_width
    if channel is not None:
        settings["channel"] = str(channel)
    r = _Handle("result")
    if isinstance(raw, GluedProfile):
        if channel is not None or sigma is not None or budget:
            raise ValueError("a GluedProfile is retrieved as kavo-retrieve retrieves a glued pair: "
                             "no channel, sigma or memory_limit")
        settings.pop("bin_width", None)  # the profile's own
        if call == "search":
            settings["z_ref"] = "auto"
        s = _settings(settings)
        _call("kr_retrieve_profile", r, s.ptr, raw._handle.ptr, r.ptr)
        return r, settings
    if isinstance(raw, RawFile):
        if channel is None and "channel" in settings:
            channel = settings["channel"]
        if sigma is not None:
            raise ValueError("sigma is for an array: a raw file's noise is the core's "
                             "(the files' scatter or one file's own, Poisson's for photon "
                             "counting)")
        if budget:
            raise ValueError("memory_limit is for an array: a raw file's Monte-Carlo takes "
                             "the core's budget")
        if call == "search":
            settings["z_ref"] = "auto"
        s = _settings(settings)
        plan = _Handle("plan")
        paths = (ctypes.c_char_p * 1)(_name(raw.path))
        _call("kr_plan_series", plan, s.ptr, paths, 1, plan.ptr)
        profile = _Handle("profile")
        _call("kr_combine", profile, s.ptr, plan.ptr, 0, profile.ptr)
        _call("kr_retrieve_profile", r, s.ptr, profile.ptr, r.ptr)
        return r, settings
    if channel is not None:
        raise ValueError("channel is for a RawFile (kavo.read_raw): an array is one channel")
    record = _record(raw)
    s = _settings(settings)
    ptr = record.ctypes.data_as(_pd)
    if call == "retrieve":
        _call("kr_retrieve", r, s.ptr, ptr, len(record), r.ptr)
    elif call == "search":
        _call("kr_search_reference", r, s.ptr, ptr, len(record), r.ptr)
    else:
        sp = None
        if sigma is not None:
            sigma = _profile(sigma, "sigma")
            if len(sigma) != len(record):
                raise ValueError(f"sigma holds {len(sigma)} values, the record {len(record)}: "
                                 "every sample, the background window's too, needs its noise")
            sp = sigma.ctypes.data_as(_pd)
        _call("kr_monte_carlo", r, s.ptr, ptr, sp, len(record), budget, r.ptr)
    return r, settings


def retrieve(raw, bin_width=None, channel=None, station=None, **settings):
    """Retrieves one profile as kavo-retrieve does, in the core.

    raw: an array (anything 1-D of real numbers, bin 0 nearest the
    instrument), which needs bin_width (km); or a RawFile from read_raw,
    retrieved as kavo-retrieve retrieves that file: its default channel
    (or `channel`, as --channel takes it), its bin width, zenith angle,
    wavelength, ground temperature and pressure unless the settings give
    them.  The keyword settings are the core's (z_ref, z_low, lidar_ratio,
    ratio_ref, ref_window, fit_window, layer, bins, bg_first, bg_bins,
    wavelength, temperature, pressure, ...), with kavo-retrieve's defaults
    and units; z_ref="auto" searches the reference (the search in
    .search); sounding=PATH takes the molecular atmosphere from a
    radiosonde sounding (see read_sounding), the bins below its lowest
    level not retrieved; mc=N adds nothing here (see monte_carlo).  station:
    a station file's path or a Station (read_station), for a RawFile: its
    settings and channels, the keywords over them.

    Returns a Retrieval.  The core's refusals raise UsageError (a setting
    unknown or refused) or InputError (settings that do not fit the data),
    both ValueErrors, with the core's message."""
    r, settings = _run(raw, bin_width, channel, settings, "retrieve", station=station)
    return _retrieval_of(r, settings)


def find_reference(raw, bin_width=None, ref_range=None, channel=None, station=None, **settings):
    """The reference altitude by the Rayleigh fit, as kavo-retrieve --z-ref
    auto --ref-range LOW,HIGH finds it (kr_search_reference): raw,
    bin_width, channel and settings as for retrieve (z_ref is taken as
    "auto"); ref_range (LOW, HIGH) in km, default the core's (4 km to the
    top).  Returns a ReferenceSearch; no acceptable window raises
    InputError with the core's account of why."""
    if ref_range is not None:
        settings["ref_range"] = ref_range
    r, settings = _run(raw, bin_width, channel, settings, "search", station=station)
    return _retrieval_of(r, settings).search


@dataclass
class Spread:
    """Per bin: the sample standard deviation over the realisations that
    retrieved the bin and their 16th and 84th percentiles; NaN outside the
    retrieved bins."""
    sigma: np.ndarray
    p16: np.ndarray
    p84: np.ndarray


@dataclass
class MonteCarlo:
    """The result of monte_carlo, the core's: retrieval, the record as
    measured; the Spread of beta_total, beta_aerosol, ext_aerosol,
    optical_depth, and of extinction (the total: the aerosol extinction's
    spread, its percentiles plus the molecular extinction); retrieved, per
    bin, the realisations that retrieved it; failed, realisations left out;
    aod and its spread over the realisations (aod_mean, aod_sigma, aod_p16,
    aod_p84); lidar_ratio_low, lidar_ratio_high, the record retrieved at
    S - sigma and S + sigma (None without lidar_ratio_sigma); noise, the
    noise model in words; exact_percentiles, False where the core's
    histograms gave them."""
    retrieval: Retrieval
    n: int
    seed: object
    noise: str
    ratio_ref_sigma: float
    lidar_ratio_sigma: float
    beta_total: Spread
    beta_aerosol: Spread
    extinction: Spread
    ext_aerosol: Spread
    optical_depth: Spread
    retrieved: np.ndarray
    failed: int
    aod: float
    aod_mean: float
    aod_sigma: float
    aod_p16: float
    aod_p84: float
    lidar_ratio_low: Retrieval = None
    lidar_ratio_high: Retrieval = None
    exact_percentiles: bool = True
    lognormal_shape: float = 0.0


def monte_carlo(raw, bin_width=None, n=None, seed=None, ratio_ref_sigma=0.0,
                lidar_ratio_sigma=0.0, sigma=None, memory_limit=None, channel=None, station=None,
                **settings):
    """The Monte-Carlo uncertainty of the retrieval of `raw`, as
    kavo-retrieve --mc n --seed seed --ratio-ref-sigma --lidar-ratio-sigma
    computes it (kr_monte_carlo; for a RawFile kr_retrieve_profile).

    raw, bin_width, channel and settings as for retrieve.  The noise is
    Poisson's for photon counting, Gaussian of `sigma` (one standard
    deviation a sample of an array, the record's unit) or, without it, of
    the background window's scatter.  Realisation k draws from the core's
    stream (seed, k): the same bits for any jobs.  memory_limit: bytes the
    statistics may take (default the core's 48 MiB); past it the core
    takes its percentiles from histograms, in time linear in n.  seed
    defaults to the station file's, else 1; the station's sigmas serve
    where ratio_ref_sigma and lidar_ratio_sigma are 0.  Returns a
    MonteCarlo."""
    if n is None:
        raise TypeError("monte_carlo needs n, the count of realisations")
    if isinstance(n, (bool, np.bool_)) or not isinstance(n, (int, np.integer)):
        raise TypeError(f"n must be an integer, not {type(n).__name__}")
    if memory_limit is not None:
        if isinstance(memory_limit, (bool, np.bool_)) or not isinstance(
                memory_limit, (int, np.integer)) or memory_limit < 1:
            raise ValueError(f"memory_limit {memory_limit!r}: expected a count of bytes, 1 or "
                             "more")
    if station is not None and not isinstance(station, Station):
        station = read_station(station)
    if seed is None:
        seed = station.get("seed", 1) if station is not None else 1
    settings = dict(settings, mc=int(n), seed=seed)
    if ratio_ref_sigma:
        settings["ratio_ref_sigma"] = ratio_ref_sigma
    if lidar_ratio_sigma:
        settings["lidar_ratio_sigma"] = lidar_ratio_sigma
    r, given = _run(raw, bin_width, channel, settings, "mc", sigma=sigma,
                    budget=int(memory_limit or 0), station=station)
    nominal = _retrieval_of(r, given)
    d = lambda k: _double("kr_result_double", r, _name(k))  # noqa: E731
    i = lambda k: _int("kr_result_int64", r, _name(k))  # noqa: E731

    def spread(product):
        return Spread(*(_array("kr_result_spread", r, _name(product), _name(part))
                        for part in ("sigma", "p16", "p84")))

    ext_aer = spread("aerosol_extinction")
    low = high = None
    if d("mc_lidar_ratio_sigma") > 0.0:
        plain = {k: v for k, v in given.items()
                 if k not in ("mc", "seed", "ratio_ref_sigma", "lidar_ratio_sigma", "jobs")}
        bw = plain.pop("bin_width", None)
        ch = plain.pop("channel", None)
        for sr, name in ((d("mc_lidar_ratio_low"), "low"), (d("mc_lidar_ratio_high"), "high")):
            one = retrieve(raw, bw, ch, **dict(plain, lidar_ratio=sr))
            if name == "low":
                low = one
            else:
                high = one
    return MonteCarlo(
        retrieval=nominal, n=i("mc_realisations"), seed=seed,
        noise=_text("kr_result_string", r, _name("mc_noise")),
        ratio_ref_sigma=d("mc_ratio_ref_sigma"), lidar_ratio_sigma=d("mc_lidar_ratio_sigma"),
        beta_total=spread("backscatter"), beta_aerosol=spread("aerosol_backscatter"),
        extinction=Spread(ext_aer.sigma, ext_aer.p16 + nominal.ext_molecular,
                          ext_aer.p84 + nominal.ext_molecular),
        ext_aerosol=ext_aer, optical_depth=spread("optical_depth"),
        retrieved=_array("kr_result_array", r, _name("mc_retrieved")).astype(np.int64),
        failed=i("mc_failed"), aod=nominal.aerosol_od, aod_mean=d("mc_aod_mean"),
        aod_sigma=d("mc_aod_sigma"), aod_p16=d("mc_aod_p16"), aod_p84=d("mc_aod_p84"),
        lidar_ratio_low=low, lidar_ratio_high=high,
        exact_percentiles=bool(i("mc_exact_percentiles") == 1),
        lognormal_shape=d("mc_lognormal_shape"))


# ---- Gluing and the overlap ---------------------------------------------------

@dataclass
class GluedProfile:
    """An analog and a photon-counting channel glued into one profile, the
    core's (kr_glue): record in MHz; the fit over the window (bins first ..
    last): slope (MHz per mV), offset (MHz), r2, slope_low and slope_high
    (each half alone); lag, the residual offset of the two channels in bins
    (> 0: the photon channel late) with lag_correlation; usable, the bins
    both channels are good in; the backgrounds analog_background (mV),
    analog_sigma (mV) and photon_background (MHz); warnings and their codes
    (KR_WARNING_GLUE_*).  retrieve and monte_carlo take it as they take a
    raw file: with the glued record's noise model."""
    record: np.ndarray
    first: int
    last: int
    slope: float
    offset: float
    r2: float
    slope_low: float
    slope_high: float
    lag: int
    lag_correlation: float
    usable: int
    analog_background: float
    analog_sigma: float
    photon_background: float
    settings: dict
    warnings: list = field(default_factory=list)
    warning_codes: list = field(default_factory=list)
    _handle: object = field(default=None, repr=False)


def glue(analog, photon, bin_width, shots, **settings):
    """Glues an analog channel (mV, the mean a shot) and a photon-counting
    one (MHz, as kr_combine gives it: corrected for dead_time where that is
    set) of one return into one profile in MHz, as kavo-retrieve --glue
    glues a raw file's pair (kr_glue).  bin_width in km; shots, the photon
    channel's, for its exposure (shots x bin time); settings: dead_time (the
    correction the rates carry), glue_analog_shift, glue_photon_shift,
    bg_first, bg_bins, and those of the profile's later retrieval
    (wavelength, station_altitude, ...).  Returns a GluedProfile; a pair
    that cannot be glued raises InputError saying why."""
    a = _record(analog)
    p = _profile(photon, "photon")
    if len(p) != len(a):
        raise ValueError(f"photon holds {len(p)} values, analog {len(a)}: one bin each")
    if isinstance(shots, (bool, np.bool_)) or not isinstance(shots, (int, np.integer)):
        raise TypeError(f"shots must be an integer, not {type(shots).__name__}")
    settings = dict(settings, bin_width=bin_width)
    s = _settings(settings)
    h = _Handle("profile")
    _call("kr_glue", h, s.ptr, a.ctypes.data_as(_pd), p.ctypes.data_as(_pd), len(a), int(shots),
          h.ptr)
    d = lambda k: _double("kr_profile_double", h, _name(k))  # noqa: E731
    i = lambda k: _int("kr_profile_int64", h, _name(k))  # noqa: E731
    warnings, codes = [], []
    for k in range(i("warnings")):
        code = ctypes.c_int32()
        n = ctypes.c_int64()
        _call("kr_profile_warning", h, h.ptr, k, ctypes.byref(code), None, 0, ctypes.byref(n))
        buf = ctypes.create_string_buffer(n.value + 1)
        _call("kr_profile_warning", h, h.ptr, k, ctypes.byref(code), buf, n.value + 1,
              ctypes.byref(n))
        warnings.append(buf.value.decode("utf-8", "replace"))
        codes.append(code.value)
    return GluedProfile(
        record=_array("kr_profile_values", h, _name("record")), first=i("glue_first"),
        last=i("glue_last"), slope=d("glue_slope"), offset=d("glue_offset"), r2=d("glue_r2"),
        slope_low=d("glue_slope_low"), slope_high=d("glue_slope_high"), lag=i("glue_lag"),
        lag_correlation=d("glue_lag_correlation"), usable=i("glue_usable"),
        analog_background=d("glue_analog_background"), analog_sigma=d("glue_analog_sigma"),
        photon_background=d("glue_photon_background"), settings=settings, warnings=warnings,
        warning_codes=codes, _handle=h)


@dataclass
class OverlapCorrection:
    """The overlap correction of a background-free signal, the core's
    (kr_apply_overlap): signal and noise (None when none was given) divided
    by the overlap where it is overlap_min or more; overlap, each bin's (NaN
    where not known); flags, FLAG_BELOW_OVERLAP or FLAG_OVERLAP_CORRECTED
    or 0 a bin; lowest, the first bin above every bin below the overlap;
    corrected and below, the counts of each."""
    signal: np.ndarray
    noise: np.ndarray
    overlap: np.ndarray
    flags: np.ndarray
    lowest: int
    corrected: int
    below: int


def apply_overlap(signal, bin_width, noise=None, **settings):
    """Corrects a background-free signal (bin i at (i + 0.5) bin widths
    along the beam, (i + 27.5) with delayed=True) for the overlap as the
    retrieval corrects it: settings overlap (a file: range km, overlap in
    (0, 1], the last 1) or full_overlap_km, overlap_min (default 0.3);
    bin_width in km; noise, one standard deviation a value, or None.
    Returns an OverlapCorrection."""
    x = _record(signal)
    np_noise = None
    if noise is not None:
        np_noise = _profile(noise, "noise")
        if len(np_noise) != len(x):
            raise ValueError(f"noise holds {len(np_noise)} values, signal {len(x)}")
    s = _settings(dict(settings, bin_width=bin_width))
    h = _Handle("overlap")
    _call("kr_apply_overlap", h, s.ptr, x.ctypes.data_as(_pd),
          np_noise.ctypes.data_as(_pd) if np_noise is not None else None, len(x), h.ptr)
    i = lambda k: _int("kr_overlap_int64", h, _name(k))  # noqa: E731
    return OverlapCorrection(
        signal=_array("kr_overlap_values", h, _name("signal")),
        noise=_array("kr_overlap_values", h, _name("noise")) if np_noise is not None else None,
        overlap=_array("kr_overlap_values", h, _name("overlap")),
        flags=_array("kr_overlap_flags", h, dtype=np.uint8, ctype=_pu8),
        lowest=i("lowest"), corrected=i("corrected"), below=i("below"))
