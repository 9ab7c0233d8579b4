# A synthetic night of raw recorder files: listed, converted, retrieved as a
# series to netCDF and the quicklook, the same bytes for any -j, averaged by
# count and by clock time, with a bad and a mismatched file skipped.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

kr(0 --write-synthetic-series ${WORK}/night --count 12 --bins 2000 --noise-seed 3)
file(GLOB files ${WORK}/night/*)
list(LENGTH files n)
if(NOT n EQUAL 12)
  message(FATAL_ERROR "wrote ${n} files, expected 12")
endif()
list(SORT files)
list(GET files 0 first)

# --list and --raw.
kr(0 --list ${first})
expect("${out}" "site Synthet, start 23/12/2026 18:00:00")
expect("${out}" "1  BT0 +532 nm  o  analog  bins   2000  bin 7.5 m  shots 120000  12 bits, 500 mV")
expect("${out}" "2  BC0 +532 nm  o  photon  bins   2000  bin 7.5 m  shots 120000  discriminator level 8\n")
kr(0 --raw --channel BC0 ${first})
expect("${out}" "# unit: MHz\n# shots: 120000\n")
expect("${out}" "range_km,value\n0.00375,[0-9.e+-]+\n")
kr(0 --raw --channel 532:analog ${first} --csv raw.csv)
file(READ ${WORK}/raw.csv raw)
expect("${raw}" "# channel: BT0 532 nm o analog\n# unit: mV")
kr(1 --raw --channel 607:analog ${first})
expect("${err}" "--channel 607:analog: no such dataset. the files have BT0 532 nm o analog, BC0")

# Options of text profiles are refused, not ignored.
kr(2 ${WORK}/night --bin-width 0.015 --range-unit m --netcdf refused.nc)
expect("${err}" "--bin-width, --range-unit apply to text profiles. '.*' is a raw recorder file")

# The series, in parallel and serially: the same bytes.
kr(0 ${WORK}/night --netcdf j8.nc --quicklook q.png -j 8 --quiet)
expect("${out}" "series: 12 profiles from 12 files, 12 retrieved, 0 not. channel BT0 532 nm o analog")
expect("${out}" "2026-12-23T18:00:00Z  1 file  reference [0-9.]+ km  aerosol optical depth 0.[0-9]+")
kr(0 ${WORK}/night --netcdf j1.nc -j 1 --quiet)
file(SHA256 ${WORK}/j8.nc a)
file(SHA256 ${WORK}/j1.nc b)
if(NOT a STREQUAL b)
  message(FATAL_ERROR "the netCDF file depends on -j")
endif()
file(READ ${WORK}/q.png sig LIMIT 8 HEX)
if(NOT sig STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "q.png is not a PNG")
endif()

# The series' CSV: its heights above the station, and where the station is.
kr(0 ${WORK}/night --average 6 --csv s.csv --netcdf s.nc --quiet)
file(STRINGS ${WORK}/s.csv lines LIMIT_COUNT 6)
expect("${lines}" "# height_km: height above the station \\(km\\), of the bin's centre.+ the station Synthet is 200 m above sea level")
expect("${lines}" "time,height_km,range_corrected,beta_total_km-1_sr-1,")

# Averaging: by count, and by clock-aligned 5-minute slots (18:00, 18:05,
# 18:10 for files from 18:00 to 18:11).
kr(0 ${WORK}/night --average 3 --netcdf avg3.nc --csv avg3.csv --quiet)
expect("${out}" "series: 4 profiles from 12 files")
expect("${out}" "2026-12-23T18:03:00Z  3 files")
# The CSV's time is the netCDF file's, the middle of each profile: 18:01:30
# for the files of 18:00 to 18:03.
file(STRINGS ${WORK}/avg3.csv rows REGEX "^(# time: |2026)")
list(GET rows 0 time_line)
expect("${time_line}" "^# time: the middle of each profile, \\(start \\+ stop\\) / 2, as the netCDF file's time. UTC")
set(csv_times)
foreach(row IN LISTS rows)
  if(row MATCHES "^(2026-[^,]+),")
    list(APPEND csv_times ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES csv_times)
string(REPLACE ";" " " csv_times "${csv_times}")
if(NOT csv_times STREQUAL "2026-12-23T18:01:30.0Z 2026-12-23T18:04:30.0Z 2026-12-23T18:07:30.0Z 2026-12-23T18:10:30.0Z")
  message(FATAL_ERROR "the CSV's profile times: ${csv_times}")
endif()
kr(0 ${WORK}/night --average 5min --netcdf avg5.nc --quiet)
expect("${out}" "series: 3 profiles from 12 files")
expect("${out}" "2026-12-23T18:10:00Z  2 files")
kr(0 ${WORK}/night --utc-offset 1 --average 5min --netcdf utc.nc --quiet)
expect("${out}" "2026-12-23T17:00:00Z  5 files")
expect("${out}" "UTC \\(recorder clock 1 h ahead of UTC, corrected\\)")
# Behind UTC: the files of 18:00 are 21:00 UTC, and every output says so
# with the same sign.
kr(0 ${WORK}/night --utc-offset -3 --average 5min --netcdf behind.nc --csv behind.csv --quiet)
expect("${out}" "2026-12-23T21:00:00Z  5 files")
expect("${out}" "UTC \\(recorder clock 3 h behind UTC, corrected\\)")
file(STRINGS ${WORK}/behind.csv time REGEX "^# time: ")
expect("${time}" "; UTC \\(recorder clock 3 h behind UTC, corrected\\)$")

# A truncated file and a text file among the raw ones: skipped with a
# warning and counted, the series retrieved without them and the exit
# status 4; --strict does not stop at them either.
file(MAKE_DIRECTORY ${WORK}/bad)
foreach(f IN LISTS files)
  file(COPY ${f} DESTINATION ${WORK}/bad)
endforeach()
file(READ ${first} bytes LIMIT 2000 HEX)
get_filename_component(name ${first} NAME)
file(WRITE ${WORK}/bad/${name} "")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${bytes}")
execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${WORK}/bad/${name})
file(WRITE ${WORK}/bad/notes.txt "1\n2\n3\n")
kr(4 ${WORK}/bad --netcdf bad.nc --quiet)
expect("${err}" "warning: .*notes.txt: skipped: not a raw recorder file")
expect("${err}" "warning: .*${name}: dataset 1 \\(BT0\\): data block truncated")
expect("${out}" "series: 11 profiles from 11 files, 11 retrieved, 0 not. 2 files skipped. channel")
expect("${out}" "\nwarnings: [0-9]+ \\(on standard error\\)\n")
kr(4 ${WORK}/bad --netcdf strict.nc --quiet --strict)
expect("${out}" "series: 11 profiles from 11 files, 11 retrieved, 0 not. 2 files skipped")
file(SHA256 ${WORK}/bad.nc a)
file(SHA256 ${WORK}/strict.nc b)
if(NOT a STREQUAL b)
  message(FATAL_ERROR "--strict changed the series written")
endif()

# The analog and the photon-counting dataset glued: one profile in MHz,
# the fit and the residual offset in the summary and the CSV's header,
# the counter's missing dead time warned; a series' file names the pair
# and its method; the same bytes for any -j.
kr(0 ${first} --glue BT0,BC0 --csv glued.csv --plot glued.svg)
expect("${out}" "read: channel BT0 532 nm o analog glued with BC0 532 nm o photon, 120000 shots, MHz")
expect("${out}" "glued: BT0 x 0.[34][0-9]+ MHz/mV \\+ [-0-9.e]+ MHz below [0-9.]+ km, BC0 above")
expect("${out}" "residual offset -?[0-9] bins")
expect("${err}" "warning: [0-9T:Z-]+: BC0 532 nm o photon is glued without a dead-time correction")
file(READ ${WORK}/glued.csv csv)
expect("${csv}" "# input_reading: channel BT0 532 nm o analog glued with BC0 .*; glued: BT0 x ")
expect("${csv}" "# warning: BC0 532 nm o photon is glued without a dead-time correction")
kr(0 ${WORK}/night --glue 532:analog,532:photon --average 4 --netcdf glued3.nc -j 3 --quiet)
expect("${out}" "series: 3 profiles from 12 files, 3 retrieved, 0 not. channel BT0 532 nm o analog glued with BC0 532 nm o photon")
kr(0 ${WORK}/night --glue 532:analog,532:photon --average 4 --netcdf glued1.nc -j 1 --quiet)
file(SHA256 ${WORK}/glued3.nc a)
file(SHA256 ${WORK}/glued1.nc b)
if(NOT a STREQUAL b)
  message(FATAL_ERROR "the glued series depends on -j")
endif()
# A pair that cannot be glued leaves its profile unretrieved, saying why.
kr(1 ${first} --glue BT0,BC0 --glue-photon-shift -1990 --csv short.csv)
expect("${err}" "error: cannot glue BT0 532 nm o analog and BC0 532 nm o photon: they hold 10 bins in common, fewer than the glue window of 1 km \\(133 bins\\)")

# The overlap, the night's own every 50 m: the bins below 0.3 not
# retrieved, those up to 0.8 km corrected, the summary, the CSV and the
# netCDF file say so; without it the summary says no correction was made.
file(WRITE ${WORK}/overlap.csv "range_km,overlap\n0.05,0.007797\n0.10,0.031006\n0.15,0.069077\n0.20,0.121094\n0.25,0.185776\n0.30,0.261475\n0.35,0.346176\n0.40,0.437500\n0.45,0.532700\n0.50,0.628662\n0.55,0.721909\n0.60,0.808594\n0.65,0.884506\n0.70,0.945068\n0.75,0.985336\n0.80,1.000000\n")
kr(0 ${first} --overlap overlap.csv --csv overlap_run.csv --plot overlap_run.svg)
expect("${out}" "overlap: overlap.csv \\(16 rows, 0.05 to 0.8 km along the beam\\): the signal of 64 bins, 0.32625 km to 0.79875 km, divided by their overlap \\(0.3 to 1\\). 43 bins below an overlap of 0.3 or where none is known, not retrieved. the retrieval starts at 0.32625 km \\(the overlap.s lowest\\)")
expect("${out}" "retrieved bins: 43 to 1067")
file(READ ${WORK}/overlap_run.csv csv)
expect("${csv}" "# overlap: overlap.csv \\(16 rows")
kr(0 ${first} --csv plain_run.csv --plot plain_run.svg)
expect("${out}" "overlap: none given: no overlap correction was made. the retrieval starts at the lower altitude, 0.21375 km")
kr(0 ${WORK}/night --overlap overlap.csv --average 6 --netcdf overlap.nc --quiet)

# Files of two stations: --site keeps one, the other's files are skipped,
# named and counted (exit status 4), and the netCDF file is of the station
# kept.
file(MAKE_DIRECTORY ${WORK}/stations)
foreach(i RANGE 0 2)
  list(GET files ${i} f)
  file(COPY ${f} DESTINATION ${WORK}/stations)
endforeach()
kr(0 --write-synthetic-series ${WORK}/stations --count 2 --bins 2000 --site Other --altitude 900
     --start 2026-12-23T18:00:30)
kr(4 ${WORK}/stations --site Other --netcdf other.nc --quiet)
expect("${out}" "series: 2 profiles from 2 files, 2 retrieved, 0 not. 3 files skipped")
expect("${err}" "warning: .*a26122318.0000: skipped: its station, Synthet")

# The netCDF file's storage: the default (j8.nc, deflate 2 after the
# shuffle, 60 x 1000 chunks), no filters, and level 9 in small chunks on 3
# threads.  HDF5 lists the filters of every (time, range) variable (h5dump
# -p, of hdf5-tools), and the values are the same whatever the storage
# (ncdump's text alike but for the file's name).
kr(0 ${WORK}/night --netcdf plain.nc --compression 0 --quiet)
kr(0 ${WORK}/night --netcdf small.nc --compression 9 --chunk-profiles 5 --chunk-bins 300 -j 3
     --quiet)
find_program(H5DUMP h5dump)
if(H5DUMP)
  set(doubles range_corrected_signal backscatter aerosol_backscatter aerosol_extinction
              optical_depth molecular_backscatter)
  foreach(case "j8|2|60, 1000" "plain|0|60, 1000" "small|9|5, 300")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 file)
    list(GET case 1 level)
    list(GET case 2 chunks)
    foreach(var ${doubles} retrieval_flag)
      execute_process(COMMAND ${H5DUMP} -p -H -d ${var} ${WORK}/${file}.nc
        OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "h5dump -p -H -d ${var} ${file}.nc: exit ${rc}\n${dump}")
      endif()
      expect("${dump}" "CHUNKED \\( ${chunks} \\)")
      if(level EQUAL 0)
        set(filters "NONE")
      elseif(var STREQUAL "retrieval_flag")
        set(filters "COMPRESSION DEFLATE { LEVEL ${level} }")
      else()
        set(filters "PREPROCESSING SHUFFLE[ \n]+COMPRESSION DEFLATE { LEVEL ${level} }")
      endif()
      expect("${dump}" "FILTERS {[ \n]+${filters}[ \n]+}")
    endforeach()
  endforeach()
else()
  message("SKIPPED the h5dump check: h5dump not found (Debian: hdf5-tools)")
endif()

# The file read back: ncdump's header and xarray's decoded times.
find_program(NCDUMP ncdump)
if(NCDUMP)
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/j8.nc OUTPUT_VARIABLE header RESULT_VARIABLE rc)
  foreach(want "time = UNLIMITED ; // \\(12 currently\\)" "double backscatter\\(time, range\\)"
               "backscatter:units = \"km-1 sr-1\"" "aerosol_optical_depth\\(time\\)"
               ":Conventions = \"CF-1.8\"" ":site = \"Synthet\"" "ubyte retrieval_flag\\(time, range\\)"
               "latitude:units = \"degrees_north\"" "longitude:units = \"degrees_east\""
               "station_altitude:standard_name = \"altitude\""
               ":history = \"kavo-retrieve [0-9.]+ \\(Kavo library [0-9.]+\\): retrieved the series of input_files with the default settings")
    expect("${header}" "${want}")
  endforeach()
  # The reference altitude is above sea level: the reference bin's height
  # (bin 1068 for 8 km, its centre 8013.75 m above the station) plus the
  # station's 200 m.
  expect("${header}" ":station_altitude = 200\\. ;")
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/other.nc OUTPUT_VARIABLE header RESULT_VARIABLE rc)
  expect("${header}" ":site = \"Other\" ;")
  expect("${header}" ":station_altitude = 900\\. ;")
  execute_process(COMMAND ${NCDUMP} -t -v time ${WORK}/avg3.nc OUTPUT_VARIABLE data)
  string(REGEX REPLACE "([0-9-]+)T([0-9:]+)\\.0Z" "\"\\1 \\2\"" nc_times "${csv_times}")
  string(REPLACE "\" \"" "\",[ \n]+\"" nc_times "${nc_times}")
  expect("${data}" "time = ${nc_times} ;")
  execute_process(COMMAND ${NCDUMP} -v reference_altitude ${WORK}/j8.nc OUTPUT_VARIABLE data)
  expect("${data}" "reference_altitude = 8213\\.75(,[ \n]+8213\\.75)* ;")
  # The overlap's notes in the flags: below overlap (0x40) with the status
  # below the lowest altitude (2), 66; overlap corrected (0x80), 128 and up.
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/overlap.nc OUTPUT_VARIABLE header)
  expect("${header}" ":overlap = \"overlap.csv \\(16 rows")
  expect("${header}" "flag_meanings = \"retrieved cleared below_lowest_altitude above_reference low_signal_to_noise signal_lost saturated bridged below_overlap overlap_corrected\"")
  execute_process(COMMAND ${NCDUMP} -v retrieval_flag ${WORK}/overlap.nc OUTPUT_VARIABLE data)
  expect("${data}" "retrieval_flag =[ \n]+66, 66, 66, ")
  expect("${data}" ", 66, 128, 128, ")
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/glued1.nc OUTPUT_VARIABLE header)
  expect("${header}" ":channel = \"BT0 532 nm o analog glued with BC0 532 nm o photon\"")
  expect("${header}" ":glue = \"BT0 532 nm o analog glued with BC0 532 nm o photon: the photon-counting rate")
  expect("${header}" "range_corrected_signal:units = \"MHz km2\"")
  # One file to netCDF: a time axis of one, with its status.
  kr(0 ${first} --netcdf one.nc --quiet)
  execute_process(COMMAND ${NCDUMP} -v retrieval_status ${WORK}/one.nc OUTPUT_VARIABLE data)
  expect("${data}" "time = UNLIMITED ; // \\(1 currently\\)")
  expect("${data}" "int retrieval_status\\(time\\) ;")
  expect("${data}" "retrieval_status = [0-9]+ ;")
  # The series with files skipped: input_files the 11 files used, the two
  # skipped apart with their reasons, a line each.
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/bad.nc OUTPUT_VARIABLE header)
  string(REGEX MATCH ":input_files = \"[^\n]*" used "${header}")
  string(REGEX MATCHALL "/bad/a[0-9.]+" used_files "${used}")
  list(LENGTH used_files n)
  if(NOT n EQUAL 11 OR used MATCHES "notes.txt|${name}")
    message(FATAL_ERROR "input_files is not the 11 files used: ${used}")
  endif()
  string(REGEX MATCH ":skipped_input_files = \"[^\n]*" skipped "${header}")
  expect("${skipped}" "= \".*/bad/notes.txt: not a raw recorder file\\\\n.*/bad/${name}: dataset 1 \\(BT0\\): data block truncated at byte [0-9]+[^\\]*\" ;$")
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/j8.nc OUTPUT_VARIABLE header)
  if(header MATCHES "skipped_input_files")
    message(FATAL_ERROR "a series without files skipped names some:\n${header}")
  endif()
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/behind.nc OUTPUT_VARIABLE header)
  expect("${header}" ":time_basis = \"UTC \\(recorder clock 3 h behind UTC, corrected\\)\" ;")
  # The same values whatever the storage; netCDF tells the storage too.
  execute_process(COMMAND ${NCDUMP} ${WORK}/j8.nc OUTPUT_VARIABLE default_data)
  string(REGEX REPLACE "^netcdf [^\n]*" "" default_data "${default_data}")
  foreach(file plain small)
    execute_process(COMMAND ${NCDUMP} ${WORK}/${file}.nc OUTPUT_VARIABLE data)
    string(REGEX REPLACE "^netcdf [^\n]*" "" data "${data}")
    if(NOT data STREQUAL default_data)
      message(FATAL_ERROR "${file}.nc holds other values than j8.nc")
    endif()
  endforeach()
  execute_process(COMMAND ${NCDUMP} -hs ${WORK}/small.nc OUTPUT_VARIABLE header)
  expect("${header}" "backscatter:_ChunkSizes = 5, 300 ;")
  expect("${header}" "backscatter:_Shuffle = \"true\" ;")
  expect("${header}" "backscatter:_DeflateLevel = 9 ;")
else()
  message("SKIPPED the ncdump check: ncdump not found (Debian: netcdf-bin)")
endif()
if(NOT EXISTS /usr/bin/python3)
  message("SKIPPED the xarray check: no /usr/bin/python3 (Debian: python3-xarray, python3-netcdf4)")
  return()
endif()
execute_process(COMMAND /usr/bin/python3 -c "
import sys
try:
    import numpy as np, xarray as xr
except ImportError as e:
    print('SKIPPED', e); sys.exit(0)
ds = xr.open_dataset(sys.argv[1])
t = ds.time.values
assert str(t[0])[:19] == '2026-12-23T18:00:30', t[0]
assert len(t) == 12 and (np.diff(t) == np.timedelta64(60, 's')).all()
b = ds.backscatter
assert b.dims == ('time', 'range') and b.attrs['units'] == 'km-1 sr-1'
assert np.isnan(b.values[:, 0]).all()          # below the lowest altitude
assert np.isfinite(b.values[:, 500]).all()      # retrieved at 3.75 km
assert (ds.aerosol_optical_depth > 0).all()
# The reference bin is the first whose status (the low two bits) is
# above_reference; its altitude above sea level, the station's 200 m over
# its height, is the reference altitude.
k = ((ds.retrieval_flag.values & 3) == 3).argmax(axis=1)
assert ds.attrs['station_altitude'] == 200.0
assert float(ds.station_altitude) == 200.0 and ds.station_altitude.attrs['units'] == 'm'
assert 'latitude' in b.coords and 'longitude' in b.coords
ref = ds.reference_altitude.values
assert np.allclose(ref, ds.altitude.values[k], rtol=0, atol=1e-6), ref
assert np.allclose(ref - ds.height.values[k], 200.0, rtol=0, atol=1e-6), ref
print('xarray OK', len(t), 'profiles')
" ${WORK}/j8.nc RESULT_VARIABLE rc OUTPUT_VARIABLE py ERROR_VARIABLE pyerr)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xarray check failed:\n${py}\n${pyerr}")
endif()
message(STATUS "${py}")
