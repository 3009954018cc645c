# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE): adds to each module
# package's Depends the packages of the libraries that its module links, as dpkg-shlibdeps names
# them. CPack would find them itself, but then also put ldconfig calls into the package's
# postinst and postrm, which a private module needs not.

if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_QUILLET_MODULES)
  foreach(entry IN LISTS CPACK_QUILLET_MODULES)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 component)
    list(GET pair 1 module_file)
    file(READ ${module_file} module)
    # dpkg-shlibdeps wants a debian/control in the folder it runs in; an empty one does.
    set(work ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/${component}-depends)
    file(MAKE_DIRECTORY ${work}/debian)
    file(WRITE ${work}/debian/control "")
    # The symbols a module takes from the program are no library's: the warnings about them
    # are expected and dropped.
    execute_process(COMMAND dpkg-shlibdeps --ignore-missing-info -O ${module}
      WORKING_DIRECTORY ${work}
      RESULT_VARIABLE status
      OUTPUT_VARIABLE found
      ERROR_VARIABLE warnings
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT found MATCHES "^shlibs:Depends=(.+)$")
      message(FATAL_ERROR "dpkg-shlibdeps ${module} (status ${status}): ${found}\n${warnings}")
    endif()
    string(APPEND CPACK_DEBIAN_${component}_PACKAGE_DEPENDS ", ${CMAKE_MATCH_1}")
    file(REMOVE_RECURSE ${work})
  endforeach()
endif()
