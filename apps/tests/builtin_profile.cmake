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
    "layer: 2.5 to 4.5 km, bins 333 to 600")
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

# The CSV: a header and one row per bin, all columns numeric; above the
# reference bin nothing is retrieved.
file(STRINGS ${WORK}/run.csv rows)
list(LENGTH rows n)
if(NOT n EQUAL 2001)
  message(FATAL_ERROR "run.csv has ${n} lines, expected 2001")
endif()
list(GET rows 0 header)
if(NOT header STREQUAL "altitude_km,raw,range_corrected,beta_total_km-1_sr-1,beta_molecular_km-1_sr-1,beta_aerosol_km-1_sr-1,extinction_km-1,extinction_aerosol_km-1,optical_depth,beta_total_true_km-1_sr-1")
  message(FATAL_ERROR "unexpected header: ${header}")
endif()
set(number "-?[0-9.]+e?[-+]?[0-9]*")
string(REPEAT ",${number}" 9 nine_more) # CMake regular expressions have no {n}
foreach(i 1 28 500 1068 2000)
  list(GET rows ${i} row)
  if(NOT row MATCHES "^${number}${nine_more}$")
    message(FATAL_ERROR "row ${i} is not ten numbers: ${row}")
  endif()
endforeach()
list(GET rows 1069 row) # bin 1068, the reference bin
string(REPLACE "," ";" row "${row}")
list(GET row 3 beta)
if(NOT beta STREQUAL "0")
  message(FATAL_ERROR "bin 1068 (reference) should hold no retrieved backscatter: ${beta}")
endif()
file(READ ${WORK}/run.svg svg LIMIT 200)
if(NOT svg MATCHES "^<\\?xml version=\"1.0\"" OR NOT svg MATCHES "<svg ")
  message(FATAL_ERROR "run.svg is not an SVG document")
endif()
