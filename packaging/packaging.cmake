# Installation and packages.
#
# `cmake --install` lays out the program with its notices: on Linux bin/sumrix, the manual page
# share/man/man1/sumrix.1 and share/doc/sumrix/ (README.md, copyright); on Windows one folder
# with sumrix.exe, README.txt and COPYRIGHT.txt, both with CR LF line ends. CPack turns the same
# layout into sumrix_<version>_<arch>.deb (Linux) or sumrix-<version>-win32.zip / -win64.zip
# (Windows); scripts/package.sh builds all three into dist/. `cmake --build <folder> --target
# uninstall` removes what the last `cmake --install` of the folder wrote.
#
# The program is installed exactly as the build left it. Its fingerprint (cmake/fingerprint.cmake)
# covers every byte of the file, so a stripped or otherwise rewritten copy fails its own
# integrity check. install(PROGRAMS) copies the file byte for byte, where install(TARGETS) would
# strip it under `cmake --install --strip` and may edit its run path; CPack is told not to strip
# and not to split off debugging symbols either.

include(GNUInstallDirs)

set(SUMRIX_PACKAGE_MAINTAINER "Sumrix developers <maintainers@sumrix.invalid>"
    CACHE STRING "The packages' maintainer: a name and a mail address")

set(_sumrix_pkg_src ${CMAKE_CURRENT_LIST_DIR})
set(_sumrix_pkg_out ${CMAKE_BINARY_DIR}/packaging)

# Writes the pieces of packaging/notices/ one after another into `out`, a blank line between
# them, with LF or CRLF line ends.
function(sumrix_write_notices out newline)
  set(text "")
  foreach(piece IN LISTS ARGN)
    set(file ${_sumrix_pkg_src}/notices/${piece}.txt)
    file(READ ${file} part)
    if(NOT text STREQUAL "")
      string(APPEND text "\n")
    endif()
    string(APPEND text "${part}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endforeach()
  if(newline STREQUAL "CRLF")
    string(REPLACE "\n" "\r\n" text "${text}")
  endif()
  file(WRITE ${out} "${text}")
endfunction()

# The build date the program carries (src/app/build_stamp.cmake) dates the manual page and the
# changelog as well, so that building one commit twice gives the same files.
file(READ ${CMAKE_BINARY_DIR}/build_facts.json _sumrix_facts)
string(JSON _sumrix_build_date GET "${_sumrix_facts}" build_date)  # YYYY/MM/DD HH:MM:SS

set(CPACK_PACKAGE_NAME sumrix)
set(CPACK_PACKAGE_VENDOR "Sumrix developers")
set(CPACK_PACKAGE_CONTACT "${SUMRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message digests of files as fast as the disk delivers them")
set(CPACK_STRIP_FILES OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Tells the installation that it fills a package's staging tree (install_record.cmake).
set(CPACK_CUSTOM_INSTALL_VARIABLES SUMRIX_PACKAGE_STAGING=ON)

if(NOT WIN32)
  install(PROGRAMS $<TARGET_FILE:sumrix> DESTINATION ${CMAKE_INSTALL_BINDIR})

  string(REGEX REPLACE "^([0-9]+)/([0-9]+)/([0-9]+) .*" "\\1-\\2-\\3" SUMRIX_MAN_DATE
                       "${_sumrix_build_date}")
  configure_file(${_sumrix_pkg_src}/sumrix.1.in ${_sumrix_pkg_out}/sumrix.1 @ONLY)
  install(FILES ${_sumrix_pkg_out}/sumrix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # OpenSSL and zlib are the system's shared libraries here; liburing and xxHash are compiled in.
  sumrix_write_notices(${_sumrix_pkg_out}/copyright LF
                       sumrix xxhash openssl apache-2.0-debian zlib liburing mit)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${_sumrix_pkg_out}/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # What only the Debian package holds (compressed manual page, changelog, lintian overrides)
  # is laid out by deb_layout.cmake, which CPack's installation runs with SUMRIX_DEBIAN_PACKAGE
  # set; a plain `cmake --install` passes it by.
  string(REPLACE "/" "-" _sumrix_changelog_time "${_sumrix_build_date}")
  execute_process(COMMAND date -u -R -d "${_sumrix_changelog_time} UTC"
                  OUTPUT_VARIABLE _sumrix_changelog_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE ${_sumrix_pkg_out}/changelog
       "sumrix (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Sumrix ${PROJECT_VERSION}.\n\n"
       " -- ${SUMRIX_PACKAGE_MAINTAINER}  ${_sumrix_changelog_time}\n")
  configure_file(${_sumrix_pkg_src}/deb_layout.cmake.in ${_sumrix_pkg_out}/deb_layout.cmake @ONLY)
  install(SCRIPT ${_sumrix_pkg_out}/deb_layout.cmake)

  set(CPACK_GENERATOR DEB)
  list(APPEND CPACK_CUSTOM_INSTALL_VARIABLES SUMRIX_DEBIAN_PACKAGE=ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SUMRIX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: from the shared libraries the program links, as dpkg-shlibdeps works them out, and
  # the package of libcrypto, which the program loads at its first use and so does not link.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(NOT SUMRIX_LINK_CRYPTO)
    get_filename_component(_sumrix_crypto_so "${OPENSSL_CRYPTO_LIBRARY}" REALPATH)
    execute_process(COMMAND dpkg-query -S "${_sumrix_crypto_so}"
                    OUTPUT_VARIABLE _sumrix_crypto_owner RESULT_VARIABLE _sumrix_crypto_rc
                    ERROR_QUIET)
    if(_sumrix_crypto_rc EQUAL 0)
      string(REGEX REPLACE ":.*" "" _sumrix_crypto_package "${_sumrix_crypto_owner}")
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_sumrix_crypto_package} (>= ${OPENSSL_VERSION})")
    endif()
  endif()
  # The crash report upload loads libcurl at its first use, and the crash folder is shown through
  # the session bus or xdg-open: without them a crash still leaves its files, but sends nothing
  # and opens no window.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcurl4 | libcurl3-gnutls")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dbus-bin, xdg-utils")
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE OFF)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Sumrix prints the xxh3, xxhash, md5, sha1, sha256, sha512, sha3_256 or\n"
      "sha3_512 digest of every file named on its command line, matched by a\n"
      "wildcard pattern or found in a directory, recursively on request, and ends\n"
      "with a total line of files, MiB, seconds and MiB/s.\n"
      "\n"
      "Each file is read with several reads in flight at once through io_uring, by\n"
      "default bypassing the file cache, from one buffer block allocated once for\n"
      "the whole run.")
else()
  install(PROGRAMS $<TARGET_FILE:sumrix> DESTINATION .)

  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_sumrix_win win32)
    set(SUMRIX_WINDOWS_IMAGE "32-bit (x86), Windows XP and later")
  else()
    set(_sumrix_win win64)
    set(SUMRIX_WINDOWS_IMAGE "64-bit (x86-64)")
  endif()
  configure_file(${_sumrix_pkg_src}/README.windows.txt.in ${_sumrix_pkg_out}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  # Everything is linked in statically here, so the archive carries every licence in full.
  sumrix_write_notices(${_sumrix_pkg_out}/COPYRIGHT.txt CRLF
                       sumrix xxhash openssl apache-2.0 zlib mingw-w64 mit)
  install(FILES ${_sumrix_pkg_out}/README.txt ${_sumrix_pkg_out}/COPYRIGHT.txt DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME sumrix-${PROJECT_VERSION}-${_sumrix_win})
endif()

# `cmake --build <folder> --target uninstall` takes back the last `cmake --install` of the
# folder. What it removes is noted by the last install rule of all, which must stay last so that
# it sees every file installed before it.
configure_file(${_sumrix_pkg_src}/install_record.cmake.in ${_sumrix_pkg_out}/install_record.cmake
               @ONLY)
install(SCRIPT ${_sumrix_pkg_out}/install_record.cmake)
configure_file(${_sumrix_pkg_src}/uninstall.cmake.in ${_sumrix_pkg_out}/uninstall.cmake @ONLY)
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -P ${_sumrix_pkg_out}/uninstall.cmake
  COMMENT "Removing what cmake --install installed from this build folder"
  VERBATIM)

include(CPack)
