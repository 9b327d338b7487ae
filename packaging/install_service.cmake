# Writes and installs the units (mervyx.service, the template mervyx@.service),
# their start shell and the settings file of the plain unit, for the prefix of
# this install. Run by `cmake --install` (see CMakeLists.txt).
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
set(MERVYX_START "${prefix}/${MERVYX_LIBEXECDIR}/mervyx/mervyx-start")
set(MERVYX_INSTANCE_EXAMPLE "${prefix}/${MERVYX_DOCDIR}/instance.conf")
# A folder of its own for each root and prefix, so installs into different
# roots at the same time do not write one file.
string(MD5 install_key "$ENV{DESTDIR}|${prefix}")
set(out "${MERVYX_PACKAGING_BINARY}/service-${install_key}")

configure_file("${MERVYX_PACKAGING_SOURCE}/mervyx-start.in" "${out}/mervyx-start" @ONLY)
file(INSTALL DESTINATION "${prefix}/${MERVYX_LIBEXECDIR}/mervyx" TYPE PROGRAM FILES "${out}/mervyx-start")

# The plain unit and the template, from one text.
set(MERVYX_UNIT_DESCRIPTION "mervyx UDP relay in front of a game server")
set(MERVYX_ENV_FILE "${etc_dir}/default/mervyx")
set(MERVYX_START_COMMAND "${MERVYX_START}")
set(MERVYX_STATE_NAME mervyx)
set(MERVYX_INSTANCE_NAME mervyx)
configure_file("${MERVYX_PACKAGING_SOURCE}/mervyx.service.in" "${out}/mervyx.service" @ONLY)
# systemd reads an EnvironmentFile before any process starts and, missing,
# fails with no file name; so it may be missing here, and the start shell,
# given the file, names it.
set(MERVYX_UNIT_DESCRIPTION "mervyx UDP relay %i in front of a game server")
set(MERVYX_ENV_FILE "${etc_dir}/mervyx/%i.conf")
set(MERVYX_START_COMMAND "${MERVYX_START} ${etc_dir}/mervyx/%i.conf")
set(MERVYX_STATE_NAME mervyx-%i)
set(MERVYX_INSTANCE_NAME %i)
configure_file("${MERVYX_PACKAGING_SOURCE}/mervyx.service.in" "${out}/mervyx@.service" @ONLY)
file(INSTALL DESTINATION "${prefix}/lib/systemd/system" TYPE FILE FILES "${out}/mervyx.service" "${out}/mervyx@.service")

# The instances' settings folder; its files are the operator's.
file(MAKE_DIRECTORY "$ENV{DESTDIR}${etc_dir}/mervyx")

# An operator's edited settings survive a new install. Either way the file is
# in the install's manifest, so `make uninstall` looks at it.
set(settings "${etc_dir}/default/mervyx")
if(EXISTS "$ENV{DESTDIR}${settings}")
  message(STATUS "Keeping: $ENV{DESTDIR}${settings}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${settings}")
else()
  file(INSTALL DESTINATION "${etc_dir}/default" TYPE FILE RENAME mervyx
       FILES "${MERVYX_PACKAGING_SOURCE}/mervyx.default")
endif()
