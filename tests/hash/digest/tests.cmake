target_sources(sumrix_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hash_algo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hasher_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest_vectors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xxh3_dispatch_test.cpp
)
target_link_libraries(sumrix_unit_tests PRIVATE sumrix_digest)
