# kavo-retrieve on the built-in synthetic profile: exit 0, the summary, a CSV
# of every bin, an SVG, and a retrieval close to the backscatter the profile
# was made from.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${PROGRAM} --out ${WORK}/run
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}\n${out}\n${err}")
endif()
message(STATUS "summary:\n${out}${err}")

foreach(line
    "bins: 2000 of 0.0075 km, altitudes 0.00375 to 14.9962 km"
    "background: 50 \\(mean of bins 2000 to 2199\\)"
    "molecular: 5320 A, cross-section 5.8823e-28 cm\\^2 sr\\^-1"
    "reference bin: 1068 at 8.01375 km \\(z_ref 8 km, ratio 1\\)"
    "retrieved bins: 28 to 1067, 0.21375 to 8.00625 km"
    "overlap: none given: no overlap correction was made. the retrieval starts at the lower altitude, 0.21375 km"
    "reference window: bins 1048 to 1088, 7.86375 to 8.16375 km"
    "rayleigh fit: 7.26375 to 8.76375 km, slope 1"
    "layer: 2.5 to 4.5 km, bins 333 to 600 \\(268 bins, 267 intervals\\)"
    "layer mean backscatter: [0-9.e-]+ km\\^-1 sr\\^-1 total, [0-9.e-]+ aerosol"
    "layer mean aerosol extinction: [0-9.e-]+ km\\^-1, aerosol optical depth 0.[0-9]+")
  if(NOT out MATCHES "${line}")
    message(FATAL_ERROR "summary lacks '${line}'")
  endif()
endforeach()
if(err MATCHES "warning")
  message(FATAL_ERROR "unexpected warning: ${err}")
endif()

# How far from the truth: the trapezoid rule on 7.5 m bins and the rounded
# constants of the inversion leave far less than 0.1 %.
if(NOT out MATCHES "truth: max relative backscatter error ([0-9.e+-]+)")
  message(FATAL_ERROR "no comparison with the truth")
endif()
set(worst ${CMAKE_MATCH_1})
if(NOT worst LESS 1e-3)
  message(FATAL_ERROR "retrieved backscatter is ${worst} from the truth")
endif()
if(NOT out MATCHES "truth: aerosol optical depth ([0-9.]+), retrieved [0-9.]+, relative error ([0-9.e+-]+)")
  message(FATAL_ERROR "no optical depth comparison")
endif()
# if(LESS) compares as real numbers.
if(CMAKE_MATCH_1 LESS 0.1 OR CMAKE_MATCH_1 GREATER 0.3)
  message(FATAL_ERROR "the built-in aerosol optical depth ${CMAKE_MATCH_1} is not the one designed")
endif()
if(NOT CMAKE_MATCH_2 LESS 1e-3)
  message(FATAL_ERROR "aerosol optical depth is ${CMAKE_MATCH_2} from the truth")
endif()
foreach(key "aerosol optical depth: " "layer S coefficient: " "layer A coefficient: "
            "layer S coefficient of aerosol extinction: ")
  if(NOT out MATCHES "${key}[0-9]")
    message(FATAL_ERROR "summary lacks a positive '${key}'")
  endif()
endforeach()

# The CSV: '#' lines of metadata, a header and one row per bin (the
# outputs test checks its fields).
file(STRINGS ${WORK}/run.csv rows REGEX "^[^#]")
list(LENGTH rows n)
if(NOT n EQUAL 2001)
  message(FATAL_ERROR "run.csv has ${n} lines of data and header, expected 2001")
endif()
file(READ ${WORK}/run.svg svg LIMIT 400)
if(NOT svg MATCHES "^<\\?xml version=\"1.0\"" OR NOT svg MATCHES "<svg")
  message(FATAL_ERROR "run.svg is not an SVG document")
endif()
