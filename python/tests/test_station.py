"""Station files in Python: read_station maps a file's TOML (tomllib) onto
the core's settings with the core's messages, those of kavo-retrieve
--station without the line; a retrieval with station= gives
kavo-retrieve's bits for the same file, and the digest of hashlib is the
one kavo-retrieve writes into its netCDF.

The comparisons with kavo-retrieve run the program named by KAVO_RETRIEVE
(a build with station files), the netCDF ones need python3-netcdf4; each
is skipped, saying why, without them.
"""
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import kavo  # noqa: E402

from test_core import KAVO_RETRIEVE, netCDF4, need_host, run_host, same_bits  # noqa: E402

# The synthetic night's lidar: BT0 analog and BC0 photon counting at 532 nm.
GOOD = """# Synthet, the roof lidar
z_ref = 6
lidar_ratio = 45.5
z_low = 0.3
layer = [2.5, 4.5]

[[channel]]
device = "BT0"
wavelength = 532
role = "elastic"
pair = "BC0"

[[channel]]
role = "elastic"
device = "BC0"
wavelength = 532.0
dead_time = 4
bin_shift = 2
"""

CHANNELS = """[[channel]]
device = "BT0"
wavelength = 532
role = "elastic"
"""

# A station file with one fault each, and the core's message for it.
FAULTS = [
    ("an unknown key", "z_ref = 6\nzref = 8\n", "unknown setting 'zref'"),
    ("a string for a number", "lidar_ratio = \"50\"\n",
     "lidar_ratio: expected a number in sr, found the string \"50\""),
    ("a float for a count", "bins = 2000.0\n",
     "bins: expected a whole number of bins (an integer), found the number 2000.0"),
    ("a pair of three", "layer = [1, 2, 3]\n",
     "layer: expected LOW,HIGH in km: an array of two numbers or a string \"LOW,HIGH\", found "
     "an array of 3 numbers"),
    ("out of range", "lidar_ratio = -0.1\n",
     "lidar_ratio: expected a positive number, found '-0.1'"),
    ("a channel out of range", CHANNELS + "dead_time = -3\n",
     "channel 1 (BT0) dead_time: expected a positive number, found '-3'"),
    ("a channel's unknown key", CHANNELS + "deadtime = 3\n",
     "channel 1 (BT0): unknown setting 'deadtime'; a channel has device, wavelength, role, pair, "
     "dead_time and bin_shift"),
    ("a device twice", CHANNELS + "\n" + CHANNELS,
     "channel 2 (BT0): device BT0 is listed as channel 1 too; list each device once"),
    ("a pair of a device not listed", CHANNELS + "pair = \"BC1\"\n",
     "channel 1 (BT0): pair BC1 is no channel listed (the channels are BT0)"),
    ("an empty entry", "[[channel]]\n",
     "channel 1: no device; give the device ID of its dataset in the raw files, such as BT0"),
    ("a setting of text profiles", "bin_width = 0.0075\n",
     "bin_width is a setting of text profiles; a station file holds those of raw recorder files"),
    ("two faults, the first by name", "zenith = 95\nlidar_ratio = 0\n",
     "lidar_ratio: expected a positive number, found '0'"),
    ("a NUL in a string", "channel = \"BT\\u00000\"\n",
     "channel: expected a string without control characters, found the string \"BT?0\""),
]


class Files(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kavo-station-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        return path


class ReadStation(Files):
    def test_a_good_file_as_the_cores_settings(self):
        path = self.write("st.toml", GOOD)
        st = kavo.read_station(path)
        self.assertIsInstance(st, dict)
        self.assertEqual(st.path, path)
        self.assertEqual(st.text, GOOD)
        with open(path, "rb") as f:
            self.assertEqual(st.sha256, hashlib.sha256(f.read()).hexdigest())
        # Top-level keys by name, then each channel's, device first.
        self.assertEqual(list(st), [
            "channel.1.device", "channel.1.pair", "channel.1.role", "channel.1.wavelength",
            "channel.2.device", "channel.2.bin_shift", "channel.2.dead_time", "channel.2.role",
            "channel.2.wavelength", "layer", "lidar_ratio", "z_low", "z_ref"])
        self.assertEqual(st["layer"], (2.5, 4.5))
        self.assertEqual(st["channel.2.dead_time"], 4)
        self.assertEqual(st["channel.2.wavelength"], 532.0)

    def test_each_fault_with_the_cores_message(self):
        for what, text, message in FAULTS:
            with self.subTest(what):
                path = self.write("bad.toml", text)
                with self.assertRaises(kavo.retrieval.InputError) as e:
                    kavo.read_station(path)
                self.assertEqual(str(e.exception), f"{path}: {message}")
        path = self.write("syntax.toml", "z_ref = = 6\n")
        with self.assertRaisesRegex(kavo.retrieval.InputError, re.escape(path) + ": not TOML"):
            kavo.read_station(path)
        missing = os.path.join(self.tmp, "none.toml")
        with self.assertRaisesRegex(kavo.retrieval.InputError, "none.toml: cannot open"):
            kavo.read_station(missing)
        with self.assertRaisesRegex(kavo.retrieval.InputError, "not a regular file"):
            kavo.read_station(self.tmp)

    def test_a_station_file_is_for_raw_files(self):
        path = self.write("st.toml", GOOD)
        with self.assertRaisesRegex(ValueError, "station is for a RawFile"):
            kavo.retrieve(np.ones(100), 0.0075, station=path)


class AsKavoRetrieve(Files):
    """The same file through kavo-retrieve --station: the same messages
    (kavo-retrieve's give the line as well) and the same bits."""

    def host_message(self, path):
        r = subprocess.run([KAVO_RETRIEVE, "--station", path, self.night, "--quiet"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 1, r.stderr)
        m = re.match(r"kavo-retrieve: error: (.*?):\d+: (.*)", r.stderr.strip())
        self.assertIsNotNone(m, r.stderr)
        return f"{m.group(1)}: {m.group(2)}"

    def setUp(self):
        super().setUp()
        need_host()
        if "station files (toml++)" not in run_host("--version", cwd=self.tmp):
            self.skipTest("SKIPPED: kavo-retrieve was built without station files")
        run_host("--write-synthetic-series", "night", "--count", "1", cwd=self.tmp)
        (self.night,) = glob.glob(os.path.join(self.tmp, "night", "*"))

    def test_the_same_messages(self):
        for what, text, _ in FAULTS:
            with self.subTest(what):
                path = self.write("bad.toml", text)
                with self.assertRaises(kavo.retrieval.InputError) as e:
                    kavo.read_station(path)
                self.assertEqual(str(e.exception), self.host_message(path))

    PRODUCTS = [("range_corrected_signal", "rcs"), ("backscatter", "beta_total"),
                ("aerosol_backscatter", "beta_aerosol"), ("aerosol_extinction", "ext_aerosol"),
                ("optical_depth", "optical_depth")]

    def test_the_same_bits_and_digest(self):
        if netCDF4 is None:
            self.skipTest("SKIPPED: python3-netcdf4 is not installed")
        path = self.write("st.toml", GOOD)
        raw = kavo.read_raw(self.night)
        cases = [
            ("the station's elastic channel", [], {}),
            ("the photon counter with its dead time and bin shift", ["--channel", "BC0"],
             dict(channel="BC0")),
            ("an option over the file", ["--z-ref", "5", "--dead-time", "3"],
             dict(z_ref=5, dead_time=3.0)),
            ("the Monte-Carlo of the file, its seed", [], dict(n=30)),
        ]
        # The Monte-Carlo's settings need mc, in the file too.
        mc_path = self.write("mc.toml", "mc = 30\nseed = 5\n" + GOOD)
        for label, args, keywords in cases:
            with self.subTest(label):
                nc = os.path.join(self.tmp, "out.nc")
                st = mc_path if "n" in keywords else path
                run_host(self.night, "--station", st, *args, "--netcdf", nc, cwd=self.tmp)
                station = kavo.read_station(st)
                if "n" in keywords:
                    mc = kavo.monte_carlo(raw, station=st, **keywords)
                    self.assertEqual(mc.seed, 5)
                    r = mc.retrieval
                else:
                    mc, r = None, kavo.retrieve(raw, station=station, **keywords)
                with netCDF4.Dataset(nc) as d:
                    d.set_auto_mask(False)
                    self.assertEqual(d.station_file, station.text)
                    self.assertEqual(d.station_file_sha256, station.sha256)
                    for var, attr in self.PRODUCTS:
                        self.assertTrue(same_bits(d[var][0], getattr(r, attr)), var)
                    self.assertTrue(same_bits(d["aerosol_optical_depth"][:], [r.aerosol_od]))
                    if mc is not None:
                        self.assertTrue(same_bits(d["backscatter_uncertainty"][0],
                                                  mc.beta_total.sigma))
        # The photon counter's record is shifted by its channel's two bins.
        station = kavo.read_station(path)
        self.assertEqual(len(kavo.retrieve(raw, station=station, channel="BC0").raw),
                         len(kavo.retrieve(raw, station=station).raw) + 2)


if __name__ == "__main__":
    unittest.main()
