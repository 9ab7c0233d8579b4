# The synthetic night under --strict, in 10-minute averages with the
# reference at its default 8 km and --z-low 0.8 (30 km of 7.5 m bins: the
# background window, the last tenth, free of the return): the night of
# scripts/run.sh, 120 files, for its noise seed 1 and three more.  Every
# average comes out clean: no bin below the molecular, the Rayleigh fit
# around the reference passed.  The station's 120,000 shots a file leave
# that fit a sigma of 0.035 to 0.043, so the test's margin of 0.1 keeps
# noise from failing it (over 24 seeds the largest deviation was 0.69 of
# the limit); the smoke of the middle third has the retrieval's lidar
# ratio.  (With 1200 shots a file the fit's sigma was about 0.3 and 0.5 late
# in the night, and 2 to 3.5 % of clean averages failed by chance.)
#
# One-minute files find a clean reference of their own (--z-ref auto), in
# the smoke's files too.
#
# The cloud of --cloud, 25 sr against the retrieval's 50 sr, must warn: a
# third of the bins below it come out under the molecular.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

foreach(seed 1 2 3 7)
  kr(0 --write-synthetic-series ${WORK}/night${seed} --count 120 --bins 4000 --noise-seed ${seed})
  kr(0 ${WORK}/night${seed} --average 10min --z-low 0.8 --strict --quiet --csv night${seed}.csv)
  expect("${out}" "series: 12 profiles from 120 files, 12 retrieved, 0 not")
endforeach()

file(GLOB files ${WORK}/night1/*)
list(SORT files)
foreach(i 0 45 119)
  list(GET files ${i} file)
  kr(0 ${file} --z-ref auto --z-low 0.8 --strict --out minute${i})
  expect("${out}" "reference chosen: [0-9.]+ km")
endforeach()

kr(0 --write-synthetic-series ${WORK}/cloud --count 60 --bins 4000 --noise-seed 3 --cloud)
kr(3 ${WORK}/cloud --average 10min --z-low 0.8 --strict --quiet --csv cloud.csv)
foreach(t 18:20 18:30)
  expect("${err}" "warning: 2026-12-23T${t}:00Z: [0-9]+ of [0-9]+ retrieved bins \\(([3-9][0-9]|2[5-9])\\.[0-9] %\\) have a total backscatter below the molecular")
endforeach()
foreach(t 18:00 18:10 18:40 18:50)
  expect("${out}" "2026-12-23T${t}:00Z  10 files  reference 8.01375 km  aerosol optical depth [0-9.]+\n")
endforeach()
