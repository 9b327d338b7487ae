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
# A folder of its own for each root and prefix, so installs into different
# roots at the same time do not write one file.
string(MD5 install_key "$ENV{DESTDIR}|${prefix}")
set(unit_file "${MERVYX_PACKAGING_BINARY}/service-${install_key}/mervyx.service")
configure_file("${MERVYX_PACKAGING_SOURCE}/mervyx.service.in" "${unit_file}" @ONLY)
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE FILES "${unit_file}")

# An operator's edited settings survive a new install.
if(EXISTS "$ENV{DESTDIR}${MERVYX_ENV_FILE}")
  message(STATUS "Keeping: $ENV{DESTDIR}${MERVYX_ENV_FILE}")
else()
  file(INSTALL DESTINATION "${etc_dir}/default" TYPE FILE RENAME mervyx
       FILES "${MERVYX_PACKAGING_SOURCE}/mervyx.default")
endif()
