# What the build stamps into the program: the version from project(), as the generated header
# app/version_number.h, and the build date; both are also recorded in build_facts.json in the
# build directory, where the tests read them.
#
# The build date is the time (UTC) of the commit built, so that rebuilding one commit gives the
# same executable. In order:
#   1. SOURCE_DATE_EPOCH, where a packager sets it;
#   2. the commit time, when the source tree is a git work tree of its own;
#   3. the commit time that `git archive` writes into source_date.txt (export-subst);
#   4. the newest modification time of the project's files, for a copy made any other way:
#      the same files give the same date.

configure_file(version_number.h.in "${CMAKE_CURRENT_BINARY_DIR}/generated/app/version_number.h"
               @ONLY)
target_include_directories(sumrix_app PUBLIC "${CMAKE_CURRENT_BINARY_DIR}/generated")

set(_sumrix_epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_sumrix_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(_sumrix_date_source "SOURCE_DATE_EPOCH")
endif()

if(NOT _sumrix_epoch MATCHES "^[0-9]+$")
  # Only a work tree whose top is this project counts: a copy inside some other repository must
  # not take that repository's commit.
  execute_process(COMMAND git rev-parse --show-toplevel
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE _sumrix_git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _sumrix_git_rc ERROR_QUIET)
  file(REAL_PATH "${PROJECT_SOURCE_DIR}" _sumrix_source_real)
  if(_sumrix_git_rc EQUAL 0 AND _sumrix_git_top)
    file(REAL_PATH "${_sumrix_git_top}" _sumrix_git_top)
  endif()
  if(_sumrix_git_rc EQUAL 0 AND _sumrix_git_top STREQUAL _sumrix_source_real)
    execute_process(COMMAND git log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _sumrix_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(_sumrix_date_source "git")
    # git's log of HEAD changes with every commit and checkout, which makes CMake read the date
    # again.
    execute_process(COMMAND git rev-parse --absolute-git-dir
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE _sumrix_git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_sumrix_git_dir AND EXISTS "${_sumrix_git_dir}/logs/HEAD")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_sumrix_git_dir}/logs/HEAD")
    endif()
  endif()
endif()

if(NOT _sumrix_epoch MATCHES "^[0-9]+$")
  file(STRINGS source_date.txt _sumrix_epoch LIMIT_COUNT 1)
  set(_sumrix_date_source "source_date.txt")
endif()

if(NOT _sumrix_epoch MATCHES "^[0-9]+$")
  file(GLOB_RECURSE _sumrix_files LIST_DIRECTORIES false
       "${PROJECT_SOURCE_DIR}/src/*" "${PROJECT_SOURCE_DIR}/cmake/*")
  list(APPEND _sumrix_files "${PROJECT_SOURCE_DIR}/CMakeLists.txt")
  set(_sumrix_epoch 0)
  foreach(_file IN LISTS _sumrix_files)
    file(TIMESTAMP "${_file}" _mtime "%s" UTC)
    if(_mtime GREATER _sumrix_epoch)
      set(_sumrix_epoch "${_mtime}")
    endif()
  endforeach()
  set(_sumrix_date_source "newest file")
endif()

# string(TIMESTAMP) takes its time from SOURCE_DATE_EPOCH; hand it the chosen time that way.
set(_sumrix_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} "${_sumrix_epoch}")
string(TIMESTAMP SUMRIX_BUILD_DATE "%Y/%m/%d %H:%M:%S" UTC)
if(_sumrix_saved_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
else()
  set(ENV{SOURCE_DATE_EPOCH} "${_sumrix_saved_epoch}")
endif()
set_property(SOURCE version.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             SUMRIX_BUILD_DATE="${SUMRIX_BUILD_DATE}")

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/build_facts.json" CONTENT [[{
  "version": "@PROJECT_VERSION@",
  "build_date": "@SUMRIX_BUILD_DATE@",
  "build_date_from": "@_sumrix_date_source@"
}
]] @ONLY)
