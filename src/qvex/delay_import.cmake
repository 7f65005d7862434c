# Delay-import libraries for the Windows builds.
#
# The program's only load-time import besides the C runtime must be KERNEL32.dll: every other
# system library is bound at its first call, after the start-up code has taken the current
# directory out of the library search and limited it to the system directory. mingw-w64's
# dlltool writes delay-import libraries (--output-delaylib), whose thunks call the runtime's
# __delayLoadHelper2; it loads the library by its bare name with LoadLibraryExA and no flags, so
# the restricted search applies. Each library lists every function of the toolchain's own import
# library, so new calls into these libraries need no change here.

find_program(SUMRIX_DLLTOOL ${SUMRIX_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(SUMRIX_NM ${SUMRIX_MINGW_TRIPLE}-nm REQUIRED)

# sumrix_delay_import_libs(<out-var> <lib> <import name> [<lib> <import name>]...): makes
# lib<lib>_delay.a for each pair, with the import name the binding uses ("SHELL32.dll"), and sets
# <out-var> to targets that link it. Some import libraries also hold code or data of their own
# (libws2_32.a's getaddrinfo wrappers); those members are copied into the delay library, so the
# plain one is never needed: linked after it, its import stubs would bind what that code calls.
function(sumrix_delay_import_libs out_var)
  set(libs "")
  set(dir "${CMAKE_BINARY_DIR}/delay-import")
  file(MAKE_DIRECTORY "${dir}")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args lib import_name)
    find_library(SUMRIX_IMPORT_LIB_${lib} NAMES lib${lib}.a REQUIRED NO_CACHE)
    execute_process(COMMAND ${SUMRIX_NM} --defined-only "${SUMRIX_IMPORT_LIB_${lib}}"
                    OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    # "__imp_Name" on x86-64; "__imp__Name@8" (stdcall) or "__imp__Name" (cdecl) on i686, where
    # dlltool --kill-at binds the undecorated name.
    string(REGEX MATCHALL "[ \t]I __imp_[^\r\n]+" imports "${symbols}")
    set(def "LIBRARY ${import_name}\nEXPORTS\n")
    foreach(import IN LISTS imports)
      string(REGEX REPLACE "^[ \t]I __imp_" "" name "${import}")
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        string(REGEX REPLACE "^_" "" name "${name}")
      endif()
      string(APPEND def "${name}\n")
    endforeach()
    file(WRITE "${dir}/${lib}.def" "${def}")
    set(out "${dir}/lib${lib}_delay.a")
    set(kill_at "")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(kill_at --kill-at)
    endif()
    file(REMOVE "${out}")
    execute_process(COMMAND ${SUMRIX_DLLTOOL} ${kill_at} --input-def "${dir}/${lib}.def"
                            --output-delaylib "${out}" --dllname ${import_name}
                    COMMAND_ERROR_IS_FATAL ANY)

    # Members that define no import (no __imp_ symbol, no import head or name) are the library's
    # own code and data.
    execute_process(COMMAND ${SUMRIX_NM} -A --defined-only "${SUMRIX_IMPORT_LIB_${lib}}"
                    OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "${SUMRIX_IMPORT_LIB_${lib}}:" "" listing "${listing}")
    string(REGEX MATCHALL "[^\r\n]+" lines "${listing}")
    set(members "")
    set(import_members "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^:]+):.* (.+)$")
        set(member "${CMAKE_MATCH_1}")
        list(APPEND members "${member}")
        if(CMAKE_MATCH_2 MATCHES "^__imp_|_head_|_iname$")
          list(APPEND import_members "${member}")
        endif()
      endif()
    endforeach()
    list(REMOVE_DUPLICATES members)
    if(import_members)
      list(REMOVE_ITEM members ${import_members})
    endif()
    if(members)
      set(extract "${dir}/${lib}-own")
      file(REMOVE_RECURSE "${extract}")
      file(MAKE_DIRECTORY "${extract}")
      execute_process(COMMAND ${CMAKE_AR} x "${SUMRIX_IMPORT_LIB_${lib}}" ${members}
                      WORKING_DIRECTORY "${extract}" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${CMAKE_AR} rs "${out}" ${members}
                      WORKING_DIRECTORY "${extract}" COMMAND_ERROR_IS_FATAL ANY)
    endif()
    if(NOT TARGET sumrix_delay_${lib})
      add_library(sumrix_delay_${lib} STATIC IMPORTED GLOBAL)
      set_target_properties(sumrix_delay_${lib} PROPERTIES
        IMPORTED_LOCATION "${out}")
    endif()
    list(APPEND libs sumrix_delay_${lib})
  endwhile()
  set(${out_var} "${libs}" PARENT_SCOPE)
endfunction()
