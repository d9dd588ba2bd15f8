# cmake -DSOURCE=utf8.ini -DOUTPUT=PermissionInfo.cfg -DICONV=iconv -P make-catalogue.cmake
# UTF-8 with LF line ends in, GBK with CR LF line ends out. iconv fails on a
# character that GBK lacks, and so does the build; no half-written file is left.
file(READ "${SOURCE}" text)
string(REPLACE "\r\n" "\n" text "${text}")
if(NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
set(crlf "${OUTPUT}.utf8.tmp")
file(WRITE "${crlf}" "${text}")
execute_process(
  COMMAND "${ICONV}" -f UTF-8 -t GBK "${crlf}"
  OUTPUT_FILE "${OUTPUT}.tmp"
  ERROR_VARIABLE error
  RESULT_VARIABLE result)
file(REMOVE "${crlf}")
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}.tmp")
  message(FATAL_ERROR "${SOURCE} has text that GBK cannot hold: ${error}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
