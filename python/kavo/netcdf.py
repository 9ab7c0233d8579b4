"""kavo-retrieve's netCDF conventions for a retrieved series (the writer of
apps/kavo-retrieve/output/netcdf.cpp): the CF time series of one channel,
time unlimited, range fixed, the station's position as scalars, the
profiles deflated in chunks of one profile with NaN as _FillValue, the
bins' and profiles' flags with their CF meanings.  A test compares every
variable and attribute with kavo-retrieve's file of the same series.  Used
by kavo.to_netcdf; it needs netCDF4 (Debian: python3-netcdf4)."""
import os
import tempfile

import numpy as np

from .retrieval import KR_STATUS_INPUT, InputError, api_version

DEFLATE_LEVEL = 2  # most of zlib's gain on smooth profiles, at little cost
TIME_CHUNK = 512   # the one-dimensional time variables: a night of minutes

# The (time, range) products: name, long name, units (None: the signal's),
# CF standard name ("" none), a value only where the bin is retrieved, and
# the long name of the Monte-Carlo's standard uncertainty (None: no spread).
# The standard name of a spread's sigma is the product's with CF's
# "standard_error" modifier, where the product has one.
_PRODUCTS = (
    ("range_corrected_signal", "range-corrected signal, background subtracted", None, None,
     None),
    ("backscatter", "total (aerosol and molecular) backscatter coefficient", "km-1 sr-1", None,
     "total backscatter coefficient standard uncertainty"),
    ("aerosol_backscatter", "aerosol backscatter coefficient", "km-1 sr-1", None,
     "aerosol backscatter coefficient standard uncertainty"),
    ("aerosol_extinction", "aerosol extinction coefficient", "km-1",
     "volume_extinction_coefficient_in_air_due_to_ambient_aerosol_particles",
     "aerosol extinction coefficient standard uncertainty"),
    ("optical_depth", "total optical depth from the lidar", "1", None,
     "total optical depth from the lidar standard uncertainty"),
    ("molecular_backscatter", "molecular backscatter coefficient", "km-1 sr-1", None, None),
)
_SPREAD = ("backscatter", "aerosol_backscatter", "aerosol_extinction", "optical_depth")

_AOD_STANDARD_NAME = "atmosphere_optical_thickness_due_to_ambient_aerosol_particles"
# The (time) doubles: name, long name, units, standard name, part of the
# spread, ancillary variables with the spread.
_TIME_FIELDS = (
    ("reference_altitude", "reference altitude above sea level", "m", "", False, None),
    ("aerosol_optical_depth", "aerosol optical depth over the retrieved altitudes", "1",
     _AOD_STANDARD_NAME, False,
     "aerosol_optical_depth_uncertainty aerosol_optical_depth_p16 aerosol_optical_depth_p84 "),
    ("aerosol_optical_depth_uncertainty",
     "aerosol optical depth over the retrieved altitudes standard uncertainty", "1",
     _AOD_STANDARD_NAME + " standard_error", True, None),
    ("aerosol_optical_depth_p16",
     "16th percentile of the Monte-Carlo realisations of the aerosol optical depth", "1", "",
     True, None),
    ("aerosol_optical_depth_p84",
     "84th percentile of the Monte-Carlo realisations of the aerosol optical depth", "1", "",
     True, None),
)

# The bins' flags (bin_flags.h): the status in the low two bits, then a bit
# a note.
_FLAG_MASKS = np.array([3, 3, 3, 3, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80], dtype=np.uint8)
_FLAG_VALUES = np.array([0, 1, 2, 3, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80], dtype=np.uint8)
_FLAG_MEANINGS = ("retrieved cleared below_lowest_altitude above_reference low_signal_to_noise "
                  "signal_lost saturated bridged below_overlap overlap_corrected")
# The profiles' warnings (warnings.h), bit i for meaning i.
_WARNING_MEANINGS = ("not_retrieved", "profile_stops_at_bins_without_signal",
                     "aerosol_optical_depth_below_zero", "retrieved_bins_negative_and_cleared",
                     "reference_not_checked", "signal_around_reference_not_molecular",
                     "reference_window_signal_to_noise_low", "layer_beyond_retrieved_bins",
                     "monte_carlo_realisations_left_out", "input_file_skipped_or_bins_left_out",
                     "retrieved_bins_below_molecular", "retrieval_range_saturated",
                     "channel_is_raman_line", "glue_fit_poor", "glue_slope_changes_across_window",
                     "glued_photon_channel_without_dead_time")

_BIN_COORDINATES = "altitude height latitude longitude"
_POSITION_COORDINATES = "latitude longitude"


def _program():
    v = api_version()
    return f"kavo Python module (the retrieval core's C API {v // 1000}.{v % 1000})"


def _source():
    return _program() + "; netCDF by netCDF4-python, the series read and retrieved by " \
        "libKavoRetrieve"


def _fields(with_uncertainty):
    """(name, long name, units, standard name, retrieved, is a spread,
    ancillary variables) of each (time, range) double, in the file's order."""
    out = []
    for name, long_name, units, standard, sigma_long in _PRODUCTS:
        spread = (f"{name}_uncertainty {name}_p16 {name}_p84 "
                  if sigma_long and with_uncertainty else "")
        out.append((name, long_name, units, standard or "", name not in (
            "range_corrected_signal", "molecular_backscatter"), False,
            spread + "retrieval_flag"))
    if with_uncertainty:
        info = {p[0]: p for p in _PRODUCTS}
        for part in ("uncertainty", "p16", "p84"):
            for q in _SPREAD:
                _, long_name, units, standard, sigma_long = info[q]
                if part == "uncertainty":
                    std = standard + " standard_error" if standard is not None else ""
                    out.append((f"{q}_uncertainty", sigma_long, units, std, True, True, None))
                else:
                    word = "16th" if part == "p16" else "84th"
                    out.append((f"{q}_{part}", f"{word} percentile of the Monte-Carlo "
                                f"realisations of the {long_name}", units, "", True, True, None))
    return out


def _text_attrs(var, pairs):
    for k, v in pairs:
        var.setncattr(k, v)


def write_series(ds, path, rec, channel, extra):
    """Writes one channel's retrieved series (a computed Dataset of
    retrieve_dataset without its channel dimension) to path, atomically."""
    import netCDF4

    record = rec["records"][channel]
    with_uncertainty = bool(rec["with_uncertainty"])
    files = np.asarray(ds["files"].values)
    status = np.asarray(ds["retrieval_status"].values)
    kept = np.flatnonzero(files > 0)  # a profile of no usable file is left out
    if not np.any((status[kept] & 1) == 0):
        raise InputError(KR_STATUS_INPUT, f"{path}: no profile of the series could be "
                         "retrieved; no output written")
    # input_files: the files of the profiles written; skipped_input_files:
    # the planning's, then each profile's, "path: reason" a line each.
    inputs = [f for k in kept for f in str(ds["input_files"].values[k]).split("\n")]
    skipped = [f"{p}: {r}" for p, r in rec["channels"][channel]["skipped"]]
    skipped += [t for t in (str(x) for x in ds["skipped_files"].values) if t]

    text = []
    for name, value in record["text"]:
        if name == "history":
            value = _program() + ": " + value
        text.append((name, value))
        if name == "title":
            text.append(("source", _source()))
    if rec.get("station"):
        text += [("station_file", rec["station"]["text"]),
                 ("station_file_sha256", rec["station"]["sha256"])]

    n = ds.sizes["range"]
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(prefix=os.path.basename(path) + ".", suffix=".tmp",
                                     dir=folder)
    os.close(fd)
    umask = os.umask(0)
    os.umask(umask)
    os.chmod(temporary, 0o666 & ~umask)
    try:
        nc = netCDF4.Dataset(temporary, "w", format="NETCDF4")
        try:
            nc.set_auto_mask(False)
            nc.createDimension("time", None)
            nc.createDimension("range", n)
            nc.createDimension("nv", 2)
            nc.setncattr("Conventions", "CF-1.8")
            for k, v in text:
                nc.setncattr(k, v)
            for k, v in record["number"]:
                nc.setncattr(k, np.float64(v))

            time = nc.createVariable("time", "f8", ("time",), chunksizes=(TIME_CHUNK,))
            _text_attrs(time, [
                ("long_name", "time at the middle of the profile"), ("standard_name", "time"),
                ("units", "seconds since 1970-01-01 00:00:00 UTC"), ("calendar", "standard"),
                ("axis", "T"), ("bounds", "time_bnds"),
                ("comment", "the middle of the profile's interval, (time_bnds[0] + "
                            "time_bnds[1]) / 2; the series' CSV gives each profile the same "
                            "time")])
            bounds = nc.createVariable("time_bnds", "f8", ("time", "nv"),
                                       chunksizes=(TIME_CHUNK, 2))
            rng = nc.createVariable("range", "f8", ("range",))
            _text_attrs(rng, [("long_name", "range from the lidar to the bin centre"),
                              ("units", "m")])
            height = nc.createVariable("height", "f8", ("range",))
            _text_attrs(height, [("long_name", "height above the station"),
                                 ("standard_name", "height"), ("units", "m"),
                                 ("positive", "up")])
            altitude = nc.createVariable("altitude", "f8", ("range",))
            _text_attrs(altitude, [("long_name", "altitude above sea level"),
                                   ("standard_name", "altitude"), ("units", "m"),
                                   ("positive", "up")])
            lat = nc.createVariable("latitude", "f8", ())
            _text_attrs(lat, [("long_name", "latitude of the lidar"),
                              ("standard_name", "latitude"), ("units", "degrees_north")])
            lon = nc.createVariable("longitude", "f8", ())
            _text_attrs(lon, [("long_name", "longitude of the lidar"),
                              ("standard_name", "longitude"), ("units", "degrees_east")])
            st = nc.createVariable("station_altitude", "f8", ())
            _text_attrs(st, [("long_name", "altitude of the lidar above sea level"),
                             ("standard_name", "altitude"), ("units", "m"), ("positive", "up"),
                             ("comment", "altitude = station_altitude + height")])

            fields = _fields(with_uncertainty)
            for name, long_name, units, standard, _, spread, ancillaries in fields:
                v = nc.createVariable(name, "f8", ("time", "range"), zlib=True,
                                      complevel=DEFLATE_LEVEL, shuffle=True, chunksizes=(1, n),
                                      fill_value=np.nan)
                attrs = [("long_name", long_name)]
                if standard:
                    attrs.append(("standard_name", standard))
                attrs += [("units", units or record["signal_units"]),
                          ("coordinates", _BIN_COORDINATES)]
                if not spread:
                    attrs.append(("ancillary_variables", ancillaries))
                _text_attrs(v, attrs)

            flag = nc.createVariable("retrieval_flag", "u1", ("time", "range"), zlib=True,
                                     complevel=DEFLATE_LEVEL, shuffle=False, chunksizes=(1, n))
            flag.setncattr("long_name", "retrieval status of the bin, and notes on it")
            flag.setncattr("standard_name", "status_flag")
            flag.setncattr("flag_masks", _FLAG_MASKS)
            flag.setncattr("flag_values", _FLAG_VALUES)
            flag.setncattr("flag_meanings", _FLAG_MEANINGS)
            flag.setncattr("coordinates", _BIN_COORDINATES)

            for name, long_name, units, standard, spread, ancillaries in _TIME_FIELDS:
                if spread and not with_uncertainty:
                    continue
                v = nc.createVariable(name, "f8", ("time",), chunksizes=(TIME_CHUNK,),
                                      fill_value=np.nan)
                attrs = [("long_name", long_name)]
                if standard:
                    attrs.append(("standard_name", standard))
                attrs += [("units", units), ("coordinates", _POSITION_COORDINATES)]
                if not spread:
                    attrs.append(("ancillary_variables",
                                  (ancillaries if ancillaries and with_uncertainty else "") +
                                  "retrieval_status"))
                _text_attrs(v, attrs)

            stv = nc.createVariable("retrieval_status", "i4", ("time",),
                                    chunksizes=(TIME_CHUNK,))
            stv.setncattr("long_name", "warnings of the profile's retrieval, a bit each")
            stv.setncattr("standard_name", "status_flag")
            stv.setncattr("flag_masks", np.array([1 << i for i in range(len(_WARNING_MEANINGS))],
                                                 dtype=np.int32))
            stv.setncattr("flag_meanings", " ".join(_WARNING_MEANINGS))
            stv.setncattr("comment", "0: retrieved, nothing to warn of; not_retrieved: the "
                                     "profile's values are missing; the warnings' texts are in "
                                     "the summary of the run")
            stv.setncattr("coordinates", _POSITION_COORDINATES)

            rng[:] = ds["range"].values
            height[:] = ds["height"].values
            altitude[:] = ds["altitude"].values
            lat[...] = record_number(record, "latitude")
            lon[...] = record_number(record, "longitude")
            st[...] = record_number(record, "station_altitude")

            start = np.asarray(ds["time_start"].values, dtype=np.float64)[kept]
            stop = np.asarray(ds["time_stop"].values, dtype=np.float64)[kept]
            for name, *_ in fields:
                nc[name][0:len(kept), :] = np.asarray(ds[name].values)[kept]
            flag[0:len(kept), :] = np.asarray(ds["retrieval_flag"].values, dtype=np.uint8)[kept]
            for name, *rest in _TIME_FIELDS:
                if rest[3] and not with_uncertainty:
                    continue
                nc[name][0:len(kept)] = np.asarray(ds[name].values, dtype=np.float64)[kept]
            stv[0:len(kept)] = status[kept].astype(np.int32)
            bounds[0:len(kept), :] = np.stack([start, stop], axis=1)
            time[0:len(kept)] = 0.5 * (start + stop)

            nc.setncattr("input_files", ", ".join(inputs))
            if skipped:
                nc.setncattr("skipped_input_files", "\n".join(skipped))
            for k, v in extra.items():
                nc.setncattr(k, v)
        finally:
            nc.close()
        os.replace(temporary, path)
    except BaseException:
        try:
            os.remove(temporary)
        except OSError:
            pass
        raise


def record_number(record, name):
    for k, v in record["number"]:
        if k == name:
            return v
    raise KeyError(name)
