# Renders each manual page in DIR as `man` shows it, with groff's warnings on
# (what lintian checks too), and fails on any warning: a roff mistake shows as
# a warning long before it shows as a garbled page.
# The English pages and the Chinese ones in zh_CN/.
file(GLOB pages ${DIR}/*.1 ${DIR}/zh_CN/*.1)
if(NOT pages)
  message(FATAL_ERROR "no manual pages in ${DIR}")
endif()
foreach(page ${pages})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
      ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${page}
    OUTPUT_VARIABLE rendered
    ERROR_VARIABLE warnings
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR rendered STREQUAL "")
    message(FATAL_ERROR "${page}: status ${status}\n${warnings}")
  endif()
  message(STATUS "${page}: no warnings")
endforeach()
