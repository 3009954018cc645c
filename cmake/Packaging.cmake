# Install rules and the Debian packages (CPack):
#   quillet         the program, its manual page and its documentation; runs on a server without
#                   Qt or X
#   quillet-window  the settings window module, the desktop entry that opens it and the icon
#   quillet-oauth   the OAuth token client module, with the HTTPS library it needs
# Installed, the program is <prefix>/bin/quillet and the modules
# <prefix>/lib/quillet/quillet-window.so and quillet-oauth.so, where the program looks for them.

set(QUILLET_MAINTAINER "Quillet developers <quillet-dev@lists.quillet.org>" CACHE STRING
  "The Maintainer of the Debian packages: a name and a mail address")

# Documentation goes compressed, as Debian's policy asks: gzip -9n, so that no time stamp or
# file name makes two builds of the same text differ.
set(packaged_docs ${PROJECT_BINARY_DIR}/packaging)
set(gzipped_docs "")
foreach(doc docs/quillet.1 packaging/debian/changelog README.md)
  get_filename_component(name ${doc} NAME)
  add_custom_command(OUTPUT ${packaged_docs}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${doc} ${packaged_docs}/${name}
    COMMAND gzip -9nf ${packaged_docs}/${name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${doc}
    VERBATIM)
  list(APPEND gzipped_docs ${packaged_docs}/${name}.gz)
endforeach()
add_custom_target(quillet_docs ALL DEPENDS ${gzipped_docs})

# Each package carries the licence and the changelog; the program's also the README.
install(FILES ${packaged_docs}/quillet.1.gz DESTINATION share/man/man1 COMPONENT quillet)
install(FILES ${packaged_docs}/changelog.gz ${packaged_docs}/README.md.gz
              packaging/debian/copyright
        DESTINATION share/doc/quillet COMPONENT quillet)

# A stripping install (CPack here, or cmake --install --strip) drops, as Debian's own packages
# do, the sections that only name the compiler, which a plain strip keeps.
function(quillet_install_stripped file component)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
endfunction()

if(TARGET quillet)
  install(TARGETS quillet RUNTIME DESTINATION bin COMPONENT quillet)
  quillet_install_stripped(bin/quillet quillet)
endif()
set(packaged_components quillet)
if(TARGET quillet_window)
  install(TARGETS quillet_window LIBRARY DESTINATION lib/quillet COMPONENT window)
  quillet_install_stripped(lib/quillet/quillet-window.so window)
  install(FILES packaging/quillet.desktop DESTINATION share/applications COMPONENT window)
  get_target_property(icon_theme quillet_window_objects QUILLET_ICON_THEME)
  install(DIRECTORY ${icon_theme} DESTINATION share/icons COMPONENT window)
  install(FILES packaging/quillet.svg DESTINATION share/icons/hicolor/scalable/apps
          COMPONENT window)
  install(FILES ${packaged_docs}/changelog.gz packaging/debian/copyright
          DESTINATION share/doc/quillet-window COMPONENT window)
  install(FILES packaging/quillet-window.lintian-overrides
          DESTINATION share/lintian/overrides RENAME quillet-window COMPONENT window)
  list(APPEND packaged_components window)
endif()

if(TARGET quillet_oauth AND TARGET quillet)
  install(TARGETS quillet_oauth LIBRARY DESTINATION lib/quillet COMPONENT oauth)
  quillet_install_stripped(lib/quillet/quillet-oauth.so oauth)
  install(FILES ${packaged_docs}/changelog.gz packaging/debian/copyright
          DESTINATION share/doc/quillet-oauth COMPONENT oauth)
  list(APPEND packaged_components oauth)
endif()

# What the packages hold, built: cmake --build build --target quillet_packaged
add_custom_target(quillet_packaged)
add_dependencies(quillet_packaged quillet_docs)
foreach(target quillet quillet_window quillet_oauth)
  if(TARGET ${target})
    add_dependencies(quillet_packaged ${target})
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QUILLET_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${packaged_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
# The libraries' packages come from the files themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A description's first line is the summary; the lines after it stay within 80 columns.
set(CPACK_DEBIAN_QUILLET_PACKAGE_NAME quillet)
set(CPACK_DEBIAN_QUILLET_DESCRIPTION [[
send one e-mail through an SMTP server, from scripts, pipes and cron
Quillet sends one plain-text message through an SMTP server. Its arguments,
or what a pipe gives it, are the body; the server, the login, the sender,
the recipients and the subject come from a settings file. It is made for
unattended use: a failed delivery is tried again every 20 seconds, 11 times
at most, every step is logged with a time stamp, and no wait lasts for ever.
The connection is protected with TLS (STARTTLS or from the first byte) and
the server's certificate is checked.

This package holds the program and its manual page, and needs no graphical
library; the settings window is in quillet-window.]])
# Every TLS connection checks the server against the system's trust store.
set(CPACK_DEBIAN_QUILLET_PACKAGE_RECOMMENDS ca-certificates)
set(suggested "")
foreach(target_package IN ITEMS quillet_window:quillet-window quillet_oauth:quillet-oauth)
  string(REPLACE ":" ";" pair ${target_package})
  list(GET pair 0 target)
  list(GET pair 1 package)
  if(TARGET ${target})
    list(APPEND suggested ${package})
  endif()
endforeach()
if(suggested)
  string(JOIN ", " CPACK_DEBIAN_QUILLET_PACKAGE_SUGGESTS ${suggested})
endif()

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME quillet-window)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION [[
settings window of quillet, the sender of one e-mail through SMTP
A window for editing the settings of quillet (the SMTP server, the login,
the sender, the recipients and the subject), saving them and sending a test
message while watching every step of it in a log.

This package holds the window, which quillet loads only when it shows it, a
desktop entry that opens it, and the program's icon.]])
# The module loads Qt's platform plugins (xcb, wayland) at run time, which no library names.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "quillet (= ${PROJECT_VERSION}), qt6-qpa-plugins")

set(CPACK_DEBIAN_OAUTH_PACKAGE_NAME quillet-oauth)
set(CPACK_DEBIAN_OAUTH_DESCRIPTION [[
OAuth 2 token client of quillet, the sender of one e-mail through SMTP
Lets quillet log in to SMTP servers that take OAuth 2 access tokens only
(XOAUTH2, OAUTHBEARER): "quillet --sign-in" signs in once, by the device
flow, the browser (PKCE) or client credentials, and every run after that
gets its access token by itself, renewing it with the refresh token.

This package holds the token client, which quillet loads only for settings
that use OAuth, with the HTTPS library it needs.]])
set(CPACK_DEBIAN_OAUTH_PACKAGE_DEPENDS "quillet (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_OAUTH_PACKAGE_RECOMMENDS ca-certificates)

# CPack's own look at a module would give its package ldconfig calls, which a private module in
# /usr/lib/quillet needs not: cmake/PackageDepends.cmake finds its libraries' packages instead,
# when cpack runs. One "COMPONENT=module file" entry per module package.
set(CPACK_QUILLET_MODULES "")
foreach(component_target IN ITEMS WINDOW:quillet_window OAUTH:quillet_oauth)
  string(REPLACE ":" ";" pair ${component_target})
  list(GET pair 0 component)
  list(GET pair 1 target)
  if(TARGET ${target})
    set(CPACK_DEBIAN_${component}_PACKAGE_SHLIBDEPS OFF)
    set(file ${PROJECT_BINARY_DIR}/packaging/${target}-module)
    file(GENERATE OUTPUT ${file} CONTENT "$<TARGET_FILE:${target}>")
    list(APPEND CPACK_QUILLET_MODULES "${component}=${file}")
  endif()
endforeach()
if(CPACK_QUILLET_MODULES)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackageDepends.cmake)
endif()

include(CPack)
