# Digest algorithms: OpenSSL's EVP digests and xxHash, XXH3 in one build per instruction set.
add_library(sumrix_digest STATIC
  ${CMAKE_CURRENT_LIST_DIR}/digest_engine_evp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest_engine_xxh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hash_algo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hasher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xxh_baseline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xxh3_dispatch.cpp
)
target_include_directories(sumrix_digest PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_include_directories(sumrix_digest SYSTEM PRIVATE ${XXHASH_INCLUDE_DIR})
# libcrypto: linked in where the build says so (the Windows builds, statically, delay-loading
# the system libraries it needs); otherwise loaded at the first use of an OpenSSL digest, so
# that the program links nothing of it.
if(SUMRIX_LINK_CRYPTO)
  target_sources(sumrix_digest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/crypto_api_linked.cpp)
  target_link_libraries(sumrix_digest PUBLIC OpenSSL::Crypto)
else()
  target_sources(sumrix_digest PRIVATE ${CMAKE_CURRENT_LIST_DIR}/crypto_api_lazy.cpp)
  target_include_directories(sumrix_digest SYSTEM PUBLIC ${OPENSSL_INCLUDE_DIR})
  target_link_libraries(sumrix_digest PUBLIC qvex)
endif()

# xxh3_variant.cpp once per variant: name, xxHash's vector choice, the compiler's target flags.
# Only these objects get the wide instruction sets; xxh3_dispatch.cpp picks one at run time.
set(_sumrix_xxh3_variants
  "scalar\;XXH_SCALAR\;"
  "sse2\;XXH_SSE2\;-msse2"
  "avx2\;XXH_AVX2\;-mavx2"
  "avx512\;XXH_AVX512\;-mavx512f"
)
foreach(_variant IN LISTS _sumrix_xxh3_variants)
  list(GET _variant 0 _name)
  list(GET _variant 1 _vector)
  list(GET _variant 2 _flags)
  add_library(sumrix_xxh3_${_name} OBJECT ${CMAKE_CURRENT_LIST_DIR}/xxh3_variant.cpp)
  target_include_directories(sumrix_xxh3_${_name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_include_directories(sumrix_xxh3_${_name} SYSTEM PRIVATE ${XXHASH_INCLUDE_DIR})
  target_compile_definitions(sumrix_xxh3_${_name} PRIVATE
    XXH_VECTOR=${_vector} SUMRIX_XXH3_NS=xxh3_${_name})
  if(_flags)
    target_compile_options(sumrix_xxh3_${_name} PRIVATE ${_flags})
  endif()
  target_sources(sumrix_digest PRIVATE $<TARGET_OBJECTS:sumrix_xxh3_${_name}>)
endforeach()
unset(_sumrix_xxh3_variants)
