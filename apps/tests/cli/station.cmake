# A station file (--station) over a synthetic night: its settings and its
# channels' dead time and bin shift give the bits of the same options
# given one by one, the options override it, its text and SHA-256 go into
# the netCDF attributes, the CSV headers and the summary line, and the
# example of the docs (DOC) is a station file for the night.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

kr(0 --write-synthetic-series ${WORK}/night --count 3 --bins 2000)
file(GLOB files ${WORK}/night/*)
list(SORT files)
list(GET files 0 first)
file(WRITE ${WORK}/station.toml [=[
# Synthet's roof lidar
z_ref = 6
lidar_ratio = 45
z_low = 0.3

[[channel]]
device = "BT0"
wavelength = 532
role = "elastic"
pair = "BC0"

[[channel]]
device = "BC0"
wavelength = 532
role = "elastic"
dead_time = 4
bin_shift = 2
]=])
file(SHA256 ${WORK}/station.toml sha)

# The rows of a series CSV, its '#' header left out.
function(rows path var)
  file(STRINGS ${path} lines REGEX "^[^#]")
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()
function(same_rows a b what)
  rows(${WORK}/${a} ra)
  rows(${WORK}/${b} rb)
  if(NOT ra STREQUAL rb)
    message(FATAL_ERROR "${what}: ${a} and ${b} differ")
  endif()
endfunction()

# The station's settings and first elastic channel (BT0), as the options.
kr(0 ${WORK}/night --station station.toml --csv station.csv --netcdf station.nc --quiet)
expect("${out}" "station file: station.toml, sha256 ${sha}\nseries: 3 profiles")
expect("${out}" "2026-12-23T18:00:00Z  1 file  reference 6.01125 km")
expect("${out}" "channel BT0 532 nm o analog")
kr(0 ${WORK}/night --z-ref 6 --lidar-ratio 45 --z-low 0.3 --csv options.csv --quiet)
same_rows(station.csv options.csv "the station's settings")
file(READ ${WORK}/station.csv csv)
expect("${csv}" "# channel: BT0 532 nm o analog\n# height_km: [^\n]*\n# station_file_sha256: ${sha}\n# station_file: # Synthet's roof lidar\n# station_file: z_ref = 6\n")
expect("${csv}" "# station_file: bin_shift = 2\ntime,height_km")
file(READ ${WORK}/options.csv csv)
if(csv MATCHES "station_file")
  message(FATAL_ERROR "a run without a station file records one:\n${csv}")
endif()

# The photon counter: its channel's dead time and bin shift, as the
# options give them; the options' own override the channel's.
kr(0 ${WORK}/night --station station.toml --channel BC0 --csv bc0.csv --quiet)
kr(0 ${WORK}/night --z-ref 6 --lidar-ratio 45 --z-low 0.3 --channel BC0 --dead-time 4
   --bin-shift 2 --csv bc0-options.csv --quiet)
same_rows(bc0.csv bc0-options.csv "BC0's dead time and bin shift")
kr(0 ${WORK}/night --station station.toml --channel BC0 --dead-time 3 --bin-shift 0
   --csv bc0-over.csv --quiet)
kr(0 ${WORK}/night --z-ref 6 --lidar-ratio 45 --z-low 0.3 --channel BC0 --dead-time 3
   --csv bc0-over-options.csv --quiet)
same_rows(bc0-over.csv bc0-over-options.csv "--dead-time and --bin-shift over BC0's")

# An option over the file's setting: --z-ref 5 over z_ref = 6.
kr(0 ${WORK}/night --station station.toml --z-ref 5 --csv z5.csv --quiet)
expect("${out}" "2026-12-23T18:00:00Z  1 file  reference 5.01375 km")

# One file: the profile's CSV header and summary.
kr(0 ${first} --station station.toml --csv one.csv)
expect("${out}" "read: channel BT0 .*\nstation file: station.toml, sha256 ${sha}\nbins:")
file(READ ${WORK}/one.csv csv)
expect("${csv}" "# station_file_sha256: ${sha}\n# station_file: # Synthet's roof lidar\n")
expect("${csv}" "# z_ref_km: 6\n")

# The netCDF attributes, read back by ncdump where it is installed.
find_program(NCDUMP ncdump)
if(NCDUMP)
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/station.nc OUTPUT_VARIABLE cdl RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ncdump failed on station.nc")
  endif()
  expect("${cdl}" ":station_file = \"# Synthet\\\\'s roof lidar\\\\nz_ref = 6\\\\n")
  expect("${cdl}" ":station_file_sha256 = \"${sha}\" ;")
  expect("${cdl}" ":dead_time_ns = \"off\" ;")
  kr(0 ${WORK}/night --station station.toml --channel BC0 --netcdf bc0.nc --quiet)
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/bc0.nc OUTPUT_VARIABLE cdl)
  expect("${cdl}" ":dead_time_ns = \"4\" ;\n\t\t:bin_shift = \"2\" ;")
else()
  message(STATUS "no ncdump: the netCDF attributes are not read back")
endif()

# The docs' example.
file(READ ${DOC} doc)
string(REGEX MATCH "```toml\n([^`]*)```" block "${doc}")
if(NOT CMAKE_MATCH_1)
  message(FATAL_ERROR "${DOC} holds no TOML example")
endif()
file(WRITE ${WORK}/example.toml "${CMAKE_MATCH_1}")
kr(0 ${WORK}/night --station example.toml --csv example.csv --quiet)
expect("${out}" "360000 shots, mV, UTC \\(recorder clock 1 h ahead of UTC, corrected\\)")
expect("${out}" "reference bin: [0-9]+ at [0-9.]+ km \\(z_ref auto, ratio 1\\)")
