# The Monte-Carlo uncertainty and the automatic reference from the command
# line: the summary's figures, the CSV's columns, the same bytes for any -j,
# the noise of --write-synthetic read back with and without a sigma column,
# and a series with its *_uncertainty variables and a profile left
# unretrieved when no reference window is acceptable.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

set(number "[0-9]+\\.[0-9]+")
set(small "[0-9.]+(e-[0-9]+)?")

# The built-in profile with noise: the uncertainty in the summary and the
# CSV, the lidar ratio alone, the same bytes on one thread and on four.
kr(0 --noise-seed 5 --mc 300 --lidar-ratio-sigma 10 --ratio-ref-sigma 0.02 -j 1 --csv j1.csv
   --plot band.svg)
expect("${out}" "profile: built-in synthetic .* with Gaussian noise of 1 a sample \\(noise seed 5\\)")
expect("${out}" "uncertainty: 300 Monte-Carlo realisations, seed 1. noise: Gaussian, sigma ${number} a sample from the background window. reference ratio sigma 0.02 \\(normal\\). lidar ratio sigma 10 sr \\(lognormal, shape 0.19")
expect("${out}" "aerosol optical depth: 0\\.14[0-9]+ \\+- ${small} \\(16-84 %: 0\\.1[0-9]+ to 0\\.1[0-9]+\\), 0.21375 to 8.00625 km")
expect("${out}" "lidar ratio alone: aerosol optical depth 0\\.1[0-9]+ at 40 sr, 0\\.1[0-9]+ at 60 sr")
kr(0 --noise-seed 5 --mc 300 --lidar-ratio-sigma 10 --ratio-ref-sigma 0.02 -j 4 --csv j4.csv)
file(SHA256 ${WORK}/j1.csv a)
file(SHA256 ${WORK}/j4.csv b)
if(NOT a STREQUAL b)
  message(FATAL_ERROR "the CSV of --mc depends on -j")
endif()
file(STRINGS ${WORK}/j1.csv header REGEX "^height_km,")
foreach(column beta_total_sigma_km-1_sr-1 beta_total_p16_km-1_sr-1 beta_total_p84_km-1_sr-1
               beta_aerosol_sigma_km-1_sr-1 extinction_aerosol_sigma_km-1 optical_depth_sigma
               optical_depth_p84 extinction_aerosol_lidar_ratio_high_km-1)
  expect("${header}" ",${column}(,|$)")
endforeach()
file(READ ${WORK}/j1.csv csv)
expect("${csv}" "# uncertainty: 300 Monte-Carlo realisations, seed 1")
expect("${csv}" "# uncertainty_percentiles: 16th and 84th percentiles of the sorted realisations")
expect("${csv}" "# mc_seed: 1\n")
kr(0 --noise-seed 5 --mc 300 --seed 2 --csv s2.csv)
file(SHA256 ${WORK}/s2.csv c)
if(a STREQUAL c)
  message(FATAL_ERROR "--seed changes nothing")
endif()
file(READ ${WORK}/band.svg svg LIMIT 200)
expect("${svg}" "<svg")

# --write-synthetic with noise read back: the background window's noise,
# then the same noise from a sigma column.
kr(0 --noise-seed 5 --write-synthetic noisy.csv --csv builtin.csv)
kr(0 noisy.csv --bins 2000 --bg-first 2000 --bg-bins 200 --mc 200 --csv text.csv)
expect("${out}" "noise: Gaussian, sigma ${number} a sample from the background window")
file(STRINGS ${WORK}/noisy.csv rows REGEX "^[0-9]")
set(three "range,sample,sigma\n")
foreach(row IN LISTS rows)
  string(APPEND three "${row},1\n")
endforeach()
file(WRITE ${WORK}/three.csv "${three}")
kr(0 three.csv --sigma-column 3 --bins 2000 --bg-first 2000 --bg-bins 200 --mc 200)
expect("${out}" "read: range column in km at bin centres. sigma in column 3")
expect("${out}" "noise: Gaussian, sigma of each sample from the file's sigma column")
expect("${out}" "aerosol optical depth: 0\\.14[0-9]+ \\+- 0.000[0-9]+ ")
kr(1 three.csv)
expect("${err}" "three.csv:2: expected 1 column \\(samples\\) or 2 \\(range km, sample\\), found 3")

# The automatic reference of the built-in profile: above the layer, and the
# outputs say how it was chosen.
kr(0 --z-ref auto --noise-seed 3 --csv auto.csv)
expect("${out}" "reference search: 4.00125 km to 14.9962 km, 26 windows of 201 bins \\(1.5 km\\) every 50 bins \\(0.375 km\\), [0-9]+ acceptable \\(signal-to-noise >= 10, \\|slope - 1\\| <= 2 sigma \\+ 0.1, sigma <= 0.5, reduced chi-square <= 3. the highest signal-to-noise wins\\)")
expect("${out}" "reference chosen: [4-9]\\.[0-9]+ km \\(bin [0-9]+, window ${number} km to ${number} km\\): slope ${small} \\+- ${small}, reduced chi-square ${small}, signal-to-noise [0-9.]+")
expect("${out}" "reference bin: [0-9]+ at ${number} km \\(z_ref auto, ratio 1\\)")
expect("${out}" "truth: aerosol optical depth ${number}, retrieved ${number}, relative error [0-9.]+e-0[3-9]")
file(READ ${WORK}/auto.csv csv)
expect("${csv}" "# z_ref_km: auto: ${number}\n# ref_range_km: 4,top of the data\n")
expect("${csv}" "# reference_chosen: ")

# A series: the uncertainty of each profile in the netCDF file, and a
# reference search that finds no clean air in the files of the cloud of
# the night's middle third (5 to 5.5 km): their profile is flagged and left
# out, with a warning.  (A 0.45 km fit window around the cloud tests
# nothing: its slope's sigma is about 4, and no window of it is accepted.
# One file alone tests little more: with the shot noise of its analog
# channel a 1.5 km window of clear air has a sigma of about 0.5, so the
# search runs on averages of 3 files.)
kr(0 --write-synthetic-series ${WORK}/night --count 6 --bins 2000 --noise-seed 4)
kr(0 ${WORK}/night --z-ref 6 --mc 40 --netcdf mc.nc --csv series.csv -j 8)
expect("${out}" "2026-12-23T18:00:00Z  1 file  reference ${number} km  aerosol optical depth ${number} \\+- ${small}")
file(STRINGS ${WORK}/series.csv series_header REGEX "^time,")
expect("${series_header}" ",optical_depth,beta_total_sigma_km-1_sr-1,beta_aerosol_sigma_km-1_sr-1,extinction_aerosol_sigma_km-1,optical_depth_sigma$")
# The same series on one thread, quiet, to another name in another
# folder: the same bytes, its history the program and the settings that
# change the result.
file(MAKE_DIRECTORY ${WORK}/one-thread)
kr(0 ${WORK}/night --z-ref 6 --mc 40 --netcdf one-thread/mc1.nc -j 1 --quiet)
file(SHA256 ${WORK}/mc.nc a)
file(SHA256 ${WORK}/one-thread/mc1.nc b)
if(NOT a STREQUAL b)
  message(FATAL_ERROR "the netCDF file of --mc depends on -j, --quiet or its name")
endif()
find_program(NCDUMP ncdump)
if(NCDUMP)
  execute_process(COMMAND ${NCDUMP} -h ${WORK}/mc.nc OUTPUT_VARIABLE header RESULT_VARIABLE rc)
  string(REGEX MATCH ":history = \"[^\n]*" history "${header}")
  expect("${history}" "^:history = \"kavo-retrieve [0-9.]+ \\(Kavo library [0-9.]+\\): retrieved the series of input_files with the settings --z-ref 6 --mc 40, the others at their defaults")
  if(history MATCHES "-j|quiet|mc1?\\.nc|one-thread")
    message(FATAL_ERROR "the history holds the threads, --quiet or an output: ${history}")
  endif()
  expect("${header}" "double backscatter_uncertainty\\(time, range\\)")
  expect("${header}" "double optical_depth_uncertainty\\(time, range\\)")
  expect("${header}" "double backscatter_p16\\(time, range\\)")
  expect("${header}" "double aerosol_extinction_p84\\(time, range\\)")
  expect("${header}" "double aerosol_optical_depth_uncertainty\\(time\\)")
  expect("${header}" "aerosol_extinction:ancillary_variables = \"aerosol_extinction_uncertainty aerosol_extinction_p16 aerosol_extinction_p84 retrieval_flag\"")
  expect("${header}" "aerosol_optical_depth_uncertainty:standard_name = \"atmosphere_optical_thickness_due_to_ambient_aerosol_particles standard_error\"")
  expect("${header}" ":uncertainty = \"40 Monte-Carlo realisations a profile, seed 1")
else()
  message("SKIPPED the ncdump check: ncdump not found (Debian: netcdf-bin)")
endif()
kr(0 --write-synthetic-series ${WORK}/night9 --count 9 --bins 2000 --noise-seed 4)
kr(0 ${WORK}/night9 --average 3 --z-ref auto --csv auto.csv --netcdf auto.nc --quiet)
expect("${out}" "series: 3 profiles from 9 files, 2 retrieved, 1 not")
expect("${out}" "2026-12-23T18:03:00Z  3 files  reference nan km  aerosol optical depth -  not retrieved")
expect("${err}" "warning: 2026-12-23T18:03:00Z: not retrieved: no reference window in 4 km to 14.9962 km follows the molecular profile")
if(NCDUMP)
  # The profile not retrieved is bit 0 of its retrieval_status.
  execute_process(COMMAND ${NCDUMP} -v retrieval_status ${WORK}/auto.nc OUTPUT_VARIABLE data)
  expect("${data}" "retrieval_status = [0-9]+, 1, [0-9]+ ;")
endif()
kr(2 ${WORK}/night --sigma-column 3)
expect("${err}" "--sigma-column reads a column of a text profile. raw recorder files have none")
