# The walk probe: the whole program with test switches (cross-file reads off, a directory
# changed between its listing and its reading), for the differential tests of the walk
# (tests/cli/test_cross_file.py), which find it beside the program, build/<preset>/walk_probe.
# Never installed.
add_executable(walk_probe ${CMAKE_CURRENT_LIST_DIR}/walk_probe.cpp)
target_link_libraries(walk_probe PRIVATE sumrix_app)
set_target_properties(walk_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(WIN32)
  target_link_options(walk_probe PRIVATE -municode)
endif()
