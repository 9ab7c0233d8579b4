# The synthetic night under --strict, in 10-minute averages with the
# reference at its default 8 km (30 km of 7.5 m bins: the background window,
# the last tenth, free of the return).  Its clear air before the cloud comes
# out clean: no bin below the molecular, the Rayleigh fit around the
# reference passed.  (The noise model that left the analog channel's shot
# noise out, and the fit through the logarithm of the signal, made these
# averages warn for every one of 8 noise seeds.  The fit's test, 2 sigma +
# 0.1, fails clean air by chance in 2 to 3.5 % of these averages: seeds 1
# and 7 have one.)  The cloud's averages warn, as they must: its lidar ratio is
# 25 sr, the retrieval's 50 sr puts a quarter of the bins below it below
# the molecular, and the cloud's two-way transmission of 0.55 leaves the
# fit above it a sigma of about 0.75, too wide to test clean air.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

include(${CMAKE_CURRENT_LIST_DIR}/run_helpers.cmake)

kr(0 --write-synthetic-series ${WORK}/night --count 60 --bins 4000 --noise-seed 3)
file(GLOB files ${WORK}/night/*)
list(SORT files)
list(SUBLIST files 0 20 clear)
list(SUBLIST files 20 20 cloud)

kr(0 ${clear} --average 10min --z-low 0.8 --strict --quiet --csv clear.csv)
expect("${out}" "series: 2 profiles from 20 files, 2 retrieved, 0 not")

kr(3 ${cloud} --average 10min --z-low 0.8 --strict --quiet --csv cloud.csv)
foreach(t 18:20 18:30)
  expect("${err}" "warning: 2026-12-23T${t}:00Z: [0-9]+ of [0-9]+ retrieved bins \\([0-9.]+ %\\) have a total backscatter below the molecular")
  expect("${err}" "warning: 2026-12-23T${t}:00Z: the signal around the reference \\(7.26375 km to 8.76375 km\\) does not follow the molecular profile: Rayleigh-fit slope [-0-9.e]+ \\+- 0\\.[6-9]")
endforeach()
