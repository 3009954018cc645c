# Checks the manual page: groff formats it without a single warning, and it documents what a
# user needs. Run as: cmake -DPAGE=<file> -DVERSION=<version> -P CheckManualPage.cmake
find_program(GROFF groff REQUIRED)
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (status ${status}):\n${warnings}")
endif()

file(READ ${PAGE} page)
set(missing "")
foreach(needed
    ".SH SYNOPSIS" ".SH DESCRIPTION" ".SH OPTIONS" ".SH FILES" ".SH ENVIRONMENT"
    ".SH EXIT STATUS" ".SH EXAMPLES"
    "quillet ${VERSION}" "\\-\\-help" "\\-\\-version" ".B Tls" "SSL_CERT_FILE"
    "XDG_CONFIG_HOME" "XDG_STATE_HOME" "DISPLAY" "crontab" "| quillet")
  string(FIND "${page}" "${needed}" at)
  if(at EQUAL -1)
    list(APPEND missing "${needed}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${PAGE} lacks: ${missing}")
endif()
