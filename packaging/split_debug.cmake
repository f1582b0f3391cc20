# Run by cpack on the staged files before it packs them. As Debian's dh_strip
# does, each ELF file's debug symbols go under its build ID into the -dbgsym
# package (made here with dpkg-deb, beside the package), and the file is
# stripped of them and of the .comment and .note sections. A build without
# debug information has no -dbgsym package.
foreach(tool objcopy strip readelf dpkg dpkg-deb)
  find_program(VESK_${tool} ${tool} REQUIRED)
endforeach()
set(name ${CPACK_PACKAGE_NAME}-dbgsym)
set(version ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
execute_process(COMMAND ${VESK_dpkg} --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(root ${CPACK_TOPLEVEL_DIRECTORY}/${name})
file(REMOVE_RECURSE ${root})

set(ids "")
set(md5sums "")
set(kib 0)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(f IN LISTS staged)
  file(READ ${f} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND ${VESK_readelf} -n ${f} OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${f} has no build ID")
  endif()
  set(debug usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
  execute_process(COMMAND ${VESK_readelf} -S ${f} OUTPUT_VARIABLE sections COMMAND_ERROR_IS_FATAL ANY)
  string(FIND "${sections}" " .debug_info" at)
  if(at GREATER_EQUAL 0)
    list(APPEND ids ${CMAKE_MATCH_1}${CMAKE_MATCH_2})
    file(MAKE_DIRECTORY ${root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1})
    execute_process(COMMAND ${VESK_objcopy} --only-keep-debug --compress-debug-sections ${f}
                            ${root}/${debug} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND ${VESK_strip} --remove-section=.comment --remove-section=.note ${f}
                  COMMAND_ERROR_IS_FATAL ANY)
  if(at LESS 0)
    continue()
  endif()
  execute_process(COMMAND ${VESK_objcopy} --add-gnu-debuglink=${root}/${debug} ${f}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(MD5 ${root}/${debug} md5)
  string(APPEND md5sums "${md5}  ${debug}\n")
  file(SIZE ${root}/${debug} size)
  math(EXPR kib "${kib} + (${size} + 1023) / 1024")
endforeach()
if(ids STREQUAL "")
  return()
endif()

list(JOIN ids " " ids)
file(MAKE_DIRECTORY ${root}/usr/share/doc ${root}/DEBIAN)
file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
file(WRITE ${root}/DEBIAN/control "Package: ${name}
Source: ${CPACK_PACKAGE_NAME}
Version: ${version}
Auto-Built-Package: debug-symbols
Architecture: ${arch}
Maintainer: ${CPACK_PACKAGE_CONTACT}
Installed-Size: ${kib}
Depends: ${CPACK_PACKAGE_NAME} (= ${version})
Section: debug
Priority: optional
Description: debug symbols for ${CPACK_PACKAGE_NAME}
Build-Ids: ${ids}
Package-Type: ddeb
")
file(CHMOD_RECURSE ${root} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
# Its documents are the package's, which it depends on.
file(CREATE_LINK ${CPACK_PACKAGE_NAME} ${root}/usr/share/doc/${name} SYMBOLIC)
execute_process(COMMAND ${VESK_dpkg-deb} --root-owner-group --build ${root}
                        ${CPACK_PACKAGE_DIRECTORY}/${name}_${version}_${arch}.deb
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
