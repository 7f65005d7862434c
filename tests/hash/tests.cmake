include(${CMAKE_CURRENT_LIST_DIR}/digest/tests.cmake)
target_sources(sumrix_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/digest_lanes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_hasher_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_queue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_ring_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tree_walk_test.cpp
)
if(NOT WIN32)
  target_sources(sumrix_unit_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/lane_reads_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/read_ring_posix_test.cpp
  )
endif()
