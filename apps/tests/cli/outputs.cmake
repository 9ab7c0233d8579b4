# Outputs: named ones replace the defaults, --out names both; the CSV's
# header records every setting, the reference and every warning, and bins
# without a retrieval are empty fields.
file(REMOVE_RECURSE ${WORK})

function(run_in dir)
  file(MAKE_DIRECTORY ${WORK}/${dir})
  execute_process(COMMAND ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${WORK}/${dir}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${dir}: exit status ${rc}\n${out}\n${err}")
  endif()
  file(GLOB written RELATIVE ${WORK}/${dir} ${WORK}/${dir}/*)
  list(SORT written)
  set(written "${written}" PARENT_SCOPE)
  set(stderr "${err}" PARENT_SCOPE)
endfunction()

function(expect_files dir)
  set(want ${ARGN})
  list(SORT want)
  if(NOT "${written}" STREQUAL "${want}")
    message(FATAL_ERROR "${dir}: wrote '${written}', expected '${want}'")
  endif()
endfunction()

run_in(csv_only --csv only.csv)
expect_files(csv_only only.csv)
run_in(plot_only --plot only.png)
expect_files(plot_only only.png)
file(READ ${WORK}/plot_only/only.png sig LIMIT 8 HEX)
if(NOT sig STREQUAL "89504e470d0a1a0a")
  message(FATAL_ERROR "only.png is not a PNG")
endif()
run_in(prefix --out run)
expect_files(prefix run.csv run.svg)
run_in(defaults)
expect_files(defaults kavo-retrieve.csv kavo-retrieve.svg)
run_in(both --out run --csv other.csv)
expect_files(both other.csv run.svg)

# The header: every setting, defaults included, the reference and its
# window, the cross-section's source.
file(STRINGS ${WORK}/csv_only/only.csv lines)
foreach(key
    "# program: kavo-retrieve [0-9.]+ \\(Kavo library"
    "# input: built-in synthetic"
    "# bin_width_km: 0.0075"
    "# background_window: bins 2000 to 2199, mean 50"
    "# wavelength_angstrom: 5320"
    "# cross_section_source: library row 5320 A"
    "# ground_temperature_K: 288.15"
    "# ground_pressure_hPa: 1013"
    "# z_ref_km: 8"
    "# z_low_km: 0.2"
    "# ratio_ref: 1"
    "# lidar_ratio_sr: 50"
    "# ref_window_km: 0.3"
    "# fit_window_km: 1.5"
    "# last_bin: 1067 \\(default\\)"
    "# layer_km: 2.5,4.5"
    "# reference_bin: 1068 at 8.01375 km"
    "# reference_window: bins 1048 to 1088, 7.86375 km to 8.16375 km"
    "# rayleigh_fit: bins 968 to 1168, slope 1"
    "# retrieved_bins: 28 to 1067, 0 cleared"
    "# height_km: height above the station \\(km\\), of the bin's centre")
  if(NOT "${lines}" MATCHES "${key}")
    message(FATAL_ERROR "only.csv lacks '${key}'")
  endif()
endforeach()
if("${lines}" MATCHES "# warning")
  message(FATAL_ERROR "the clean built-in profile has a warning in its CSV")
endif()

# Rows: bin 0 (below the lowest altitude) and the reference bin keep their
# signal and molecular columns but have empty derived fields, never 0.
list(FILTER lines EXCLUDE REGEX "^#")
list(GET lines 0 header)
if(NOT header STREQUAL "height_km,raw,range_corrected,beta_total_km-1_sr-1,beta_molecular_km-1_sr-1,beta_aerosol_km-1_sr-1,extinction_km-1,extinction_aerosol_km-1,optical_depth,beta_total_true_km-1_sr-1")
  message(FATAL_ERROR "unexpected header: ${header}")
endif()
set(num "-?[0-9.]+e?[-+]?[0-9]*")
foreach(bin 0 1068 1999)
  math(EXPR row "${bin} + 1")
  list(GET lines ${row} line)
  if(NOT line MATCHES "^${num},${num},${num},,${num},,,,,${num}$")
    message(FATAL_ERROR "bin ${bin} should have empty derived fields: ${line}")
  endif()
endforeach()
list(GET lines 501 line) # bin 500, retrieved
if(NOT line MATCHES "^${num},${num},${num},${num},${num},${num},${num},${num},${num},${num}$")
  message(FATAL_ERROR "bin 500 should be retrieved: ${line}")
endif()

# A warning reaches the CSV's header too.
run_in(warned --ratio-ref 0.5 --csv w.csv)
file(STRINGS ${WORK}/warned/w.csv lines REGEX "^# warning: ")
if(NOT lines MATCHES "below zero by more than 0.01")
  message(FATAL_ERROR "the CSV does not record the warning:\n${lines}")
endif()
