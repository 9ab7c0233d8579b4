# The SVG plots are well-formed and render: rsvg-convert (Debian:
# librsvg2-bin) parses them as XML and rasterises them to PNG.
find_program(RSVG rsvg-convert)
if(NOT RSVG)
  message("SKIPPED: rsvg-convert not found (Debian: apt-get install librsvg2-bin)")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The built-in profile (with truth and layer) and a file profile (without).
execute_process(COMMAND ${PROGRAM} --out ${WORK}/builtin --write-synthetic ${WORK}/record.csv
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "built-in run: ${rc}\n${err}")
endif()
execute_process(COMMAND ${PROGRAM} ${WORK}/record.csv --bins 2000 --z-ref 6 --out ${WORK}/file
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "file run: ${rc}\n${err}")
endif()

# A raw file's profile of a station with a long name: its subtitle (the
# station, the channel, the time and the settings) wraps onto a second line.
execute_process(COMMAND ${PROGRAM} --write-synthetic-series ${WORK}/station --count 1 --bins 2000
  --site "Observatoire de Haute Provence, Saint-Michel-l'Observatoire, lidar station north"
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "night writer: ${rc}\n${err}")
endif()
execute_process(COMMAND ${PROGRAM} ${WORK}/station --z-ref auto --mc 10 --lidar-ratio-sigma 10
  --plot ${WORK}/station.svg RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "raw file run: ${rc}\n${err}")
endif()

foreach(name builtin file station)
  execute_process(COMMAND ${RSVG} --format=png --output=${WORK}/${name}.png ${WORK}/${name}.svg
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "rsvg-convert failed on ${name}.svg (${rc}):\n${err}")
  endif()
  file(READ ${WORK}/${name}.png sig LIMIT 8 HEX)
  file(SIZE ${WORK}/${name}.png size)
  if(NOT sig STREQUAL "89504e470d0a1a0a" OR size LESS 10000)
    message(FATAL_ERROR "${name}.png is not a plausible PNG (${size} bytes)")
  endif()
endforeach()
# A truncated document must fail, so that passing means well-formed.
file(READ ${WORK}/builtin.svg text)
string(REPLACE "</svg>" "" broken "${text}")
file(WRITE ${WORK}/broken.svg "${broken}<g>")
execute_process(COMMAND ${RSVG} --format=png --output=${WORK}/broken.png ${WORK}/broken.svg
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "rsvg-convert accepts a truncated SVG; it cannot check well-formedness")
endif()
message(STATUS "rendered ${WORK}/builtin.png, ${WORK}/file.png and ${WORK}/station.png")
