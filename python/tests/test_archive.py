"""The pieces of kavo.process_archive that decide what is done: the output
of a station and day, the fingerprint that says an output is complete,
the UTC day of a recorder's clock, and the scan that sorts files by
station and day.  The run on a Dask cluster, against kavo-retrieve, is
python/tests/archive_run.py (scripts/stages/47-dask.sh).
"""
import datetime
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import kavo  # noqa: E402
from kavo import archive  # noqa: E402

from test_core import need_host  # noqa: E402
from test_datasets import cut, night  # noqa: E402


class Decisions(unittest.TestCase):
    def test_output_paths(self):
        day = datetime.date(2026, 12, 3)
        cases = [
            ("{station}/%Y%m%d.nc", "Synthet", "Synthet/20261203.nc"),
            ("out/%Y/%j/{station}-%Y-%m-%d.nc", "Roof", "out/2026/337/Roof-2026-12-03.nc"),
            # A station's name never leaves its folder nor reads as a field.
            ("{station}/%Y%m%d.nc", "a/b %Y", "a_b__Y/20261203.nc"),
            ("{station}/%Y%m%d.nc", "..", "__/20261203.nc"),
            ("{station}.nc", "", "_.nc"),
        ]
        for pattern, station, want in cases:
            with self.subTest(pattern):
                self.assertEqual(archive.output_path(pattern, station, day), want)

    def test_the_fingerprint_follows_the_inputs_and_the_settings(self):
        inputs = [("a.raw", 100, 5), ("b.raw", 200, 6)]
        settings = {"settings": {"z_ref": 6}, "station": None}
        base = archive.archive_fingerprint(inputs, settings)
        self.assertEqual(base, archive.archive_fingerprint(list(reversed(inputs)), settings))
        changed = [
            ("a file's time", [("a.raw", 100, 7), ("b.raw", 200, 6)], settings),
            ("a file's size", [("a.raw", 101, 5), ("b.raw", 200, 6)], settings),
            ("a file more", inputs + [("c.raw", 1, 1)], settings),
            ("a file renamed", [("z.raw", 100, 5), ("b.raw", 200, 6)], settings),
            ("a setting", inputs, {"settings": {"z_ref": 5}, "station": None}),
            ("the station file", inputs, {"settings": {"z_ref": 6}, "station": "ab"}),
        ]
        for what, i, s in changed:
            with self.subTest(what):
                self.assertNotEqual(archive.archive_fingerprint(i, s), base)

    def test_the_utc_day_of_the_recorders_clock(self):
        t = int(datetime.datetime(2026, 12, 3, 23, 30, tzinfo=datetime.timezone.utc).timestamp())
        for offset, day in ((0, 3), (1, 3), (-1, 4), (-0.5, 4), (23.5, 3), (0.25, 3)):
            with self.subTest(offset=offset):
                self.assertEqual(archive._utc_day(t, offset), datetime.date(2026, 12, day))


class Scan(unittest.TestCase):
    def setUp(self):
        need_host()
        self.tmp = tempfile.mkdtemp(prefix="kavo-scan-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_each_file_by_its_first_lines(self):
        files = night("n", self.tmp, 2, site="Roof", start="2026-12-03T23:59:30Z")
        cut(files[1], 3000)  # its first lines still read
        junk = os.path.join(self.tmp, "notes.txt")
        with open(junk, "w") as f:
            f.write("not a raw file\n")
        rows = archive.scan_files(files + [junk, os.path.join(self.tmp, "none")],
                                  utc_offset_hours=0.0)
        self.assertEqual([r[1:3] for r in rows[:2]],
                         [("Roof", "2026-12-03"), ("Roof", "2026-12-04")])
        self.assertEqual([r[5] for r in rows[:2]], ["", ""])
        self.assertEqual(rows[1][3], 3000)
        self.assertEqual(rows[1][4], os.stat(files[1]).st_mtime_ns)
        self.assertEqual(rows[2][5], "not a raw recorder file")
        self.assertEqual(rows[3][5], "cannot open: No such file or directory")
        late = archive.scan_files(files[:1], utc_offset_hours=-1.0)
        self.assertEqual(late[0][2], "2026-12-04")


if __name__ == "__main__":
    unittest.main()
