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
# The built-in record as a profile file.
execute_process(COMMAND ${PROGRAM} --write-synthetic ${DIR}/record.csv --csv ${DIR}/record-run.csv
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--write-synthetic failed: ${rc}")
endif()
# A short synthetic night of raw recorder files: a series.
execute_process(COMMAND ${PROGRAM} --write-synthetic-series ${DIR}/night --count 3 --bins 2000
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "--write-synthetic-series failed: ${rc}")
endif()
