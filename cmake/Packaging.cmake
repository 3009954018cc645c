# Install rules and the Debian packages (CPack):
#   quillet         the program and its manual page; runs on a server without Qt or X
#   quillet-window  the settings window module and the desktop entry that opens it
# Installed, the program is <prefix>/bin/quillet and the module
# <prefix>/lib/quillet/quillet-window.so, where the program looks for it.

install(FILES docs/quillet.1 DESTINATION share/man/man1 COMPONENT quillet)
if(TARGET quillet)
  install(TARGETS quillet RUNTIME DESTINATION bin COMPONENT quillet)
endif()
set(packaged_components quillet)
if(TARGET quillet_window)
  install(TARGETS quillet_window LIBRARY DESTINATION lib/quillet COMPONENT window)
  install(FILES packaging/quillet.desktop DESTINATION share/applications COMPONENT window)
  list(APPEND packaged_components window)
endif()

# What the packages hold, built: cmake --build build --target quillet_packaged
add_custom_target(quillet_packaged)
foreach(target quillet quillet_window)
  if(TARGET ${target})
    add_dependencies(quillet_packaged ${target})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillet developers <quillet@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sends one e-mail message through an SMTP server")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${packaged_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
# The libraries' packages come from the files themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_QUILLET_PACKAGE_NAME quillet)
set(CPACK_COMPONENT_QUILLET_DESCRIPTION
  "Sends one e-mail message through an SMTP server, for unattended use from scripts, pipes and cron.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quillet-window)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
  "The settings window of quillet, for editing its settings and sending a test message.")
# The module loads Qt's platform plugins (xcb, wayland) at run time, which no library names.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "quillet (= ${PROJECT_VERSION}), qt6-qpa-plugins")

include(CPack)
