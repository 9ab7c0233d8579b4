# Writes the small profile files that the error cases read, into DIR.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
set(good "range_km,sample\n")
foreach(i RANGE 0 99)
  math(EXPR twice "2 * ${i} + 1")
  # Ranges (i + 0.5) * 0.0075 km written as exact decimals: 0.00375 * (2i + 1).
  math(EXPR r "375 * ${twice}")
  string(LENGTH "${r}" len)
  math(EXPR pad_n "5 - ${len}")
  string(REPEAT "0" ${pad_n} pad)
  set(good "${good}0.${pad}${r},${i}00\n")
endforeach()
file(WRITE ${DIR}/good.csv "${good}")
file(WRITE ${DIR}/bad_number.csv "range_km,sample\n0.00375,1\n0.01125,2\n0.01875,x7\n")
file(WRITE ${DIR}/ragged.csv "# two columns\n0.00375,1\n0.01125,2\n0.01875,3\n0.02625,4,5\n")
file(WRITE ${DIR}/three.csv "# too many columns\n1,2,3\n")
file(WRITE ${DIR}/uneven.csv
     "range_km sample\n0.00375 1\n0.01125 2\n0.01875 3\n0.02625 4\n0.04 5\n")
file(WRITE ${DIR}/short.txt "# one sample\n42\n")
file(WRITE ${DIR}/off_grid.csv "0.1,5\n0.1075,4\n0.115,3\n")

# A first line that is a bad sample, not a header.
file(WRITE ${DIR}/nan_first.txt "NaN\n1\n2\n3\n")
file(WRITE ${DIR}/bad_first.txt "161594950x\n1\n2\n3\n")
# The good profile with its ranges in metres.
set(metres "range_m,sample\n")
foreach(i RANGE 0 99)
  math(EXPR r "75 * (2 * ${i} + 1)") # (i + 0.5) x 7.5 m, in tenths of a metre
  math(EXPR whole "${r} / 10")
  math(EXPR tenth "${r} % 10")
  string(APPEND metres "${whole}.${tenth},${i}00\n")
endforeach()
file(WRITE ${DIR}/metres.csv "${metres}")
# Encodings: UTF-16 (with its byte-order mark), decimal commas.
execute_process(COMMAND printf "\\377\\376\\061\\000\\012\\000\\062\\000\\012\\000"
  OUTPUT_FILE ${DIR}/utf16.txt)
file(WRITE ${DIR}/comma.csv "range_km;sample\n0,00375;1,5\n0,01125;2,5\n0,01875;3,5\n")
# A line far longer than any profile line.
string(REPEAT "1234567890" 7000 long)
file(WRITE ${DIR}/long_line.txt "1\n2\n${long}\n")
# Ranges that are not on the library's grid: 0.3 of a bin off.
file(WRITE ${DIR}/off_bins.csv "0.006,1\n0.0135,2\n0.021,3\n")
# A profile that is noise at the reference: a weak return over a
# background that alternates by +-10.
set(noisy "")
foreach(i RANGE 0 399)
  math(EXPR s "1000000 / ((${i} + 1) * (${i} + 1)) + 50 + 20 * (${i} % 2) - 10")
  string(APPEND noisy "${s}\n")
endforeach()
file(WRITE ${DIR}/noisy.txt "${noisy}")
# Overlap files: a good one, one in percent, one short of full overlap.
file(WRITE ${DIR}/overlap.csv "range_km,overlap\n0.1,0.2\n0.4,0.6\n0.8,1\n")
file(WRITE ${DIR}/overlap_percent.csv "range_km,overlap\n0.1,30\n0.8,100\n")
file(WRITE ${DIR}/overlap_short.csv "# no full overlap\n0.1,0.2\n0.6,0.9\n")
# The built-in record as a profile file.
execute_process(COMMAND ${PROGRAM} --write-synthetic ${DIR}/record.csv --csv ${DIR}/record-run.csv
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--write-synthetic failed: ${rc}")
endif()
# Soundings: a table and a TEXT:LIST page of the standard atmosphere's
# levels (written from the archive's column layout: values right-aligned in
# columns of 7 characters), a bad level, and one that starts above the
# built-in profile's reference.
file(WRITE ${DIR}/sounding.txt "# station: 00001 Standard\n# time: 2026-12-23T00:00Z\n"
  "pressure_hPa,height_m,temperature_C,relative_humidity_percent\n"
  "1013.25,0,15.0,60\n898.76,1000,8.5,55\n795.01,2000,2.0,50\n701.21,3000,-4.5,45\n"
  "540.48,5000,-17.5,30\n356.51,8000,-37.0,20\n264.99,10000,-50.0,\n193.99,12000,-56.5,\n"
  "120.44,15000,-56.5,\n54.75,20000,-56.5,\n")
string(REPEAT "-" 77 rule)
file(WRITE ${DIR}/sounding_wyoming.html "<HTML>\n<BODY BGCOLOR=\"white\">\n"
  "<H2>00001 STD Standard Observations at 00Z 23 Dec 2026</H2>\n<PRE>\n${rule}\n"
  "   PRES   HGHT   TEMP   DWPT   RELH   MIXR   DRCT   SKNT   THTA   THTE   THTV\n"
  "    hPa     m      C      C      %    g/kg    deg   knot     K      K      K \n${rule}\n"
  " 1013.2      0   15.0            60\n"
  "  925.0    762\n"
  "  898.8   1000    8.5            55\n"
  "  795.0   2000    2.0            50\n"
  "  701.2   3000   -4.5            45\n"
  "  540.5   5000  -17.5            30\n"
  "  356.5   8000  -37.0            20\n"
  "  265.0  10000  -50.0\n"
  "  194.0  12000  -56.5\n"
  "  120.4  15000  -56.5\n"
  "   54.7  20000  -56.5\n"
  "</PRE><H3>Station information and sounding indices</H3><PRE>\n"
  "                         Station identifier: STD\n"
  "                             Station number: 00001\n"
  "                           Observation time: 261223/0000\n</PRE>\n")
file(WRITE ${DIR}/bad_sounding.txt "pressure_hPa height_m temperature_C\n"
  "1013.25 0 15.0\n898.76 1000 8.5\n795.01 2000 275.15\n")
file(WRITE ${DIR}/high_sounding.txt "pressure_hPa height_m temperature_C\n"
  "308.0 9000 -43.5\n265.0 10000 -50.0\n")
# A short synthetic night of raw recorder files: a series.
execute_process(COMMAND ${PROGRAM} --write-synthetic-series ${DIR}/night --count 3 --bins 2000
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--write-synthetic-series failed: ${rc}")
endif()

# Bad files: damaged raw files, a
# FIFO, entries that are not regular files among a night's, a copy of a file,
# binary data that is not UTF-16, control bytes in a text profile.  Bytes are
# written from hex by printf (GNU printf reads \xHH).
function(kr_write_hex path hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  execute_process(COMMAND printf "${escaped}" OUTPUT_FILE ${path} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot write ${path}")
  endif()
endfunction()
execute_process(COMMAND ${PROGRAM} --write-synthetic-series ${DIR}/raw --count 3 --bins 100
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--write-synthetic-series failed: ${rc}")
endif()
file(GLOB raw ${DIR}/raw/*)
list(SORT raw)
list(GET raw 0 raw0)
# The first file cut inside its data, and with a start date that is none
# (in a folder of their own: the folder of inputs holds no raw file).
file(READ ${raw0} hex HEX)
string(SUBSTRING "${hex}" 0 1600 cut)
file(MAKE_DIRECTORY ${DIR}/damaged)
kr_write_hex(${DIR}/damaged/truncated.raw "${cut}")
string(HEX "23/12/2026 18:00:00" from)
string(HEX "31/02/2026 18:00:00" to)
string(REPLACE "${from}" "${to}" bad_date "${hex}")
kr_write_hex(${DIR}/damaged/bad_date.raw "${bad_date}")
# A FIFO, named alone and among a night's files with a folder, a dangling
# symbolic link and a loop of them; none is opened.
execute_process(COMMAND mkfifo ${DIR}/fifo.csv RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mkfifo failed")
endif()
# (The night's files are those of the 2000-bin night above: its profiles
# are retrieved.)
file(GLOB night ${DIR}/night/*)
list(SORT night)
list(GET night 1 night1)
file(MAKE_DIRECTORY ${DIR}/mixed/folder)
foreach(f IN LISTS night)
  file(COPY ${f} DESTINATION ${DIR}/mixed)
endforeach()
execute_process(COMMAND mkfifo ${DIR}/mixed/fifo)
file(CREATE_LINK ${DIR}/mixed/no-such-file ${DIR}/mixed/dangling SYMBOLIC)
execute_process(COMMAND ln -s loop ${DIR}/mixed/loop)
# Nothing usable: a FIFO and a truncated file.
file(MAKE_DIRECTORY ${DIR}/unusable)
execute_process(COMMAND mkfifo ${DIR}/unusable/fifo)
file(COPY ${DIR}/damaged/truncated.raw DESTINATION ${DIR}/unusable)
# A night with a copy of its second file under another name.
file(MAKE_DIRECTORY ${DIR}/copies)
foreach(f IN LISTS night)
  file(COPY ${f} DESTINATION ${DIR}/copies)
endforeach()
file(COPY_FILE ${night1} ${DIR}/copies/x-copy)
# Two stations: the night's three files and two of another site from
# 18:00:30, their intervals overlapping the night's.
file(MAKE_DIRECTORY ${DIR}/stations)
foreach(f IN LISTS night)
  file(COPY ${f} DESTINATION ${DIR}/stations)
endforeach()
execute_process(COMMAND ${PROGRAM} --write-synthetic-series ${DIR}/stations --count 2 --bins 2000
  --site Other --altitude 900 --start 2026-12-23T18:00:30 RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--write-synthetic-series --site Other failed: ${rc}")
endif()
# Binary data with NULs here and there (not UTF-16), control bytes in a field.
kr_write_hex(${DIR}/binary.txt "8a0013ff0042910a310a320a")
kr_write_hex(${DIR}/control.txt "310a1b5b324a780a")
# Station files for the night's lidar (BT0 analog and BC0 photon counting
# at 532 nm), good and with one fault each.
set(station_channels "[[channel]]\ndevice = \"BT0\"\nwavelength = 532\nrole = \"elastic\"\npair = \"BC0\"\n\n[[channel]]\ndevice = \"BC0\"\nwavelength = 532\nrole = \"elastic\"\ndead_time = 4\n")
file(WRITE ${DIR}/station_good.toml "z_ref = 6\nlidar_ratio = 50\n\n${station_channels}")
file(WRITE ${DIR}/station_unknown.toml "z_ref = 6\nzref = 8\n")
file(WRITE ${DIR}/station_type.toml "# the lidar ratio\nlidar_ratio = \"50\"\n")
file(WRITE ${DIR}/station_range.toml "zenith = 95\n")
file(WRITE ${DIR}/station_syntax.toml "z_ref = 6\n[[channel]\n")
file(WRITE ${DIR}/station_twice.toml
     "${station_channels}\n[[channel]]\ndevice = \"BC0\"\nwavelength = 355\nrole = \"elastic\"\n")
file(WRITE ${DIR}/station_pair.toml
     "[[channel]]\ndevice = \"BT0\"\nwavelength = 532\nrole = \"elastic\"\npair = \"BC1\"\n")
file(WRITE ${DIR}/station_355.toml
     "[[channel]]\ndevice = \"BT0\"\nwavelength = 355\nrole = \"elastic\"\n")
