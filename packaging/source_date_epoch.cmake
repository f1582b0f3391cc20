# Read by cpack before it packs: every time written into the packages is
# SOURCE_DATE_EPOCH. Unless it is set, that is the last commit's time in a git
# checkout, and elsewhere (a source tarball) the time of the changelog's newest
# entry, as Debian's own tools take it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  if(EXISTS "${CPACK_VESK_SOURCE_DIR}/.git")
    execute_process(COMMAND git -C "${CPACK_VESK_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  else()
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_VESK_SOURCE_DIR}/packaging/changelog"
                            -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the packages from ${CPACK_VESK_SOURCE_DIR}: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
