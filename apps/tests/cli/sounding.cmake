# --sounding: a table and a TEXT:LIST page (make_inputs.cmake writes them
# into INPUTS) in the molecular model's place, for one profile and for a
# series: the summary, the CSV's header and the netCDF file's attributes
# name the sounding, its station and time; the ground values of the model
# are not reported as used.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

# The built-in profile with the table.
kr(0 --sounding ${INPUTS}/sounding.txt --csv table.csv --plot table.svg)
expect("${out}" "molecular: 5320 A, cross-section [0-9.e+-]+ cm.2 sr.-1 \\(library row 5320 A .*\\), the sounding's atmosphere")
expect("${out}" "\nsounding: [^\n]*sounding.txt \\(table\\): 10 levels, 0 km to 20 km above sea level\n")
expect("${out}" "\nsounding station: 00001 Standard, time 2026-12-23T00:00Z. humidity read at 6 of 10 levels, not used")
expect("${out}" "\nsounding beyond its levels: the standard atmosphere \\(kavo, 288.15 K and 1013 hPa at sea level\\) x [0-9.]+ above 20 km")
expect("${out}" "truth: aerosol optical depth 0.1[0-9]+, retrieved 0.1")
file(READ ${WORK}/table.csv csv)
foreach(key
    "# molecular_atmosphere: sounding\n"
    "# sounding: [^\n]*sounding.txt \\(table\\): 10 levels, 0 km to 20 km above sea level\n"
    "# sounding_station: 00001 Standard\n"
    "# sounding_time: 2026-12-23T00:00Z\n"
    "# sounding_humidity: read at 6 of 10 levels, not used"
    "# sounding_beyond: the standard atmosphere")
  expect("${csv}" "${key}")
endforeach()
if(csv MATCHES "ground_temperature_K|ground_pressure_hPa")
  message(FATAL_ERROR "the model's ground values are reported beside the sounding")
endif()

# The same levels as TEXT:LIST: its skipped level, the title's station and
# time, the geopotential heights converted.
kr(0 --sounding ${INPUTS}/sounding_wyoming.html --csv wyoming.csv --plot wyoming.svg)
expect("${out}" "\nsounding: [^\n]*sounding_wyoming.html \\(University of Wyoming TEXT:LIST\\): 10 levels, 0 km to 20.0631 km above sea level, 1 without a pressure, height or temperature skipped. geopotential heights converted to geometric ones")
expect("${out}" "\nsounding station: 00001 STD Standard, time 2026-12-23T00:00:00Z. humidity read at 6 of 10 levels")

# The automatic reference, above the lowest level.
kr(0 --sounding ${INPUTS}/sounding.txt --z-ref auto --csv auto.csv --plot auto.svg)
expect("${out}" "reference chosen: ")

# A sounding that starts above the lower altitude: the bins below it are
# not retrieved, and the summary says why.
file(WRITE ${WORK}/high.txt "pressure_hPa height_m temperature_C\n"
  "898.76 1000 8.5\n795.01 2000 2.0\n540.48 5000 -17.5\n264.99 10000 -50.0\n54.75 20000 -56.5\n")
kr(0 --sounding ${WORK}/high.txt --csv high.csv --plot high.svg)
expect("${out}" "retrieved bins: 133 to 1067, 1.00125 to 8.00625 km, lidar ratio 50 sr, 0 cleared, from bin 133: the bins below lie below the sounding's lowest level")

# A series: every profile with the sounding, its station in the netCDF
# file's attributes and the CSV's header.
kr(0 --write-synthetic-series ${WORK}/night --count 2 --bins 2000)
kr(0 --sounding ${INPUTS}/sounding_wyoming.html ${WORK}/night --netcdf night.nc --csv night.csv --quiet)
expect("${out}" "series: 2 profiles from 2 files, 2 retrieved, 0 not")
file(READ ${WORK}/night.csv night)
expect("${night}" "# sounding_station: 00001 STD Standard\n")
expect("${night}" "# sounding_time: 2026-12-23T00:00:00Z\n")
find_program(NCDUMP ncdump)
if(NCDUMP AND EXISTS ${WORK}/night.nc)
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/night.nc OUTPUT_VARIABLE header RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ncdump -h night.nc failed")
  endif()
  expect("${header}" ":sounding_station = \"00001 STD Standard\"")
  expect("${header}" ":sounding_time = \"2026-12-23T00:00:00Z\"")
  expect("${header}" ":ground_temperature = \"not used: the molecular atmosphere is the sounding")
  expect("${header}" ":molecular_atmosphere = \"sounding\"")
else()
  message("SKIPPED the ncdump check: ncdump or the netCDF file missing")
endif()
