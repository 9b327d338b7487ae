# `make uninstall`: removes what `make install` put in place. Run as
#   cmake -DSTAGE=<a staged install> -DROOT=<DESTDIR> -DSHIPPED=<mervyx.default> -P uninstall.cmake
# where STAGE holds a fresh install of every edition for the same prefix
# (DESTDIR=STAGE), so each of its files names one to remove under ROOT. The
# settings file goes only while it is as shipped: one the operator changed
# stays. Folders of mervyx's own, and those inside them (doc/mervyx/docs), go
# once they are empty.
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${STAGE}" "${STAGE}/*")
file(READ "${SHIPPED}" shipped_settings)
foreach(file IN LISTS staged)
  set(target "${ROOT}/${file}")
  if(NOT EXISTS "${target}" AND NOT IS_SYMLINK "${target}")
    continue()
  endif()
  if(file MATCHES "/default/mervyx$")
    file(READ "${target}" settings)
    if(NOT settings STREQUAL shipped_settings)
      message(STATUS "Keeping the changed settings: ${target}")
      continue()
    endif()
  endif()
  message(STATUS "Removing: ${target}")
  file(REMOVE "${target}")
endforeach()

# The deepest folders first.
file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE "${STAGE}" "${STAGE}/*")
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  set(target "${ROOT}/${folder}")
  if(IS_DIRECTORY "${STAGE}/${folder}" AND IS_DIRECTORY "${target}" AND folder MATCHES "(^|/)mervyx[^/]*(/|$)")
    file(GLOB left "${target}/*")
    if(NOT left)
      file(REMOVE "${target}")
      file(REMOVE_RECURSE "${target}")
    endif()
  endif()
endforeach()
