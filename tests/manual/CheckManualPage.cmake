# Checks the manual page: groff formats it without a single warning, and so does man, as
# lintian runs it on the package; and it documents what a user needs, logins with a token or a
# password from a command among it.
# Run as: cmake -DPAGE=<file> -DVERSION=<version> -P CheckManualPage.cmake
find_program(GROFF groff REQUIRED)
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (status ${status}):\n${warnings}")
endif()

# The C.UTF-8 locale is always there; a locale that is not would be a warning of its own.
find_program(MAN man REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80
                        ${MAN} --warnings -l ${PAGE}
  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man --warnings -l ${PAGE} (status ${status}):\n${warnings}")
endif()

file(READ ${PAGE} page)
set(missing "")
foreach(needed
    ".SH SYNOPSIS" ".SH DESCRIPTION" ".SH OPTIONS" ".SH SETTINGS" ".SH LOGINS" ".SH TLS"
    ".SH CONNECTION" ".SH TIME LIMITS" ".SH ATTEMPTS" ".SH LOG" ".SH FILES" ".SH ENVIRONMENT"
    ".SH SIGNALS" ".SH EXIT STATUS" ".SH EXAMPLES" ".SH WHAT IT IS NOT"
    "Auth=xoauth2" "Auth=oauthbearer" "Auth=login" "PassCommand="
    "quillet ${VERSION}" "\\-\\-help" "\\-\\-version" "SSL_CERT_FILE" "SSL_CERT_DIR"
    "XDG_CONFIG_HOME" "XDG_STATE_HOME" "XDG_DATA_HOME" "DISPLAY" "WAYLAND_DISPLAY"
    "QT_QPA_PLATFORM" "LC_ALL" "crontab" "| quillet" "OnFailure=" "sendmail")
  string(FIND "${page}" "${needed}" at)
  if(at EQUAL -1)
    list(APPEND missing "${needed}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${PAGE} lacks: ${missing}")
endif()
