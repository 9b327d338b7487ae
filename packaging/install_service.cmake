# Writes and installs mervyx.service and the settings file it reads, for the
# prefix of this install. Run by `cmake --install` (see CMakeLists.txt).
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")

# Settings live in /etc for a system install, under the prefix otherwise.
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/")
  set(etc_dir /etc)
else()
  set(etc_dir "${prefix}/etc")
endif()
if(prefix STREQUAL "/")
  set(prefix "")
endif()

set(MERVYX_BIN "${prefix}/${MERVYX_BINDIR}/mervyx")
set(MERVYX_ENV_FILE "${etc_dir}/default/mervyx")
configure_file("${MERVYX_PACKAGING_SOURCE}/mervyx.service.in"
               "${MERVYX_PACKAGING_BINARY}/mervyx.service" @ONLY)
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE
     FILES "${MERVYX_PACKAGING_BINARY}/mervyx.service")

# An operator's edited settings survive a new install.
if(EXISTS "$ENV{DESTDIR}${MERVYX_ENV_FILE}")
  message(STATUS "Keeping: $ENV{DESTDIR}${MERVYX_ENV_FILE}")
else()
  file(INSTALL DESTINATION "${etc_dir}/default" TYPE FILE RENAME mervyx
       FILES "${MERVYX_PACKAGING_SOURCE}/mervyx.default")
endif()
