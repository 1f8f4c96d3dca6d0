# Fuzz builds: clang instruments natively; with GCC (needed where clang cannot compile
# libstdc++'s std::expected) the code gets trace-pc coverage and links libFuzzer's runtime
# through a small adapter.
if(VANTREL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(GLOB VANTREL_LIBFUZZER_RUNTIME
       /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  if(NOT VANTREL_LIBFUZZER_RUNTIME)
    message(FATAL_ERROR "VANTREL_FUZZ with GCC needs libFuzzer's runtime: apt-get install libclang-rt-14-dev")
  endif()
  list(GET VANTREL_LIBFUZZER_RUNTIME 0 VANTREL_LIBFUZZER_RUNTIME)
  add_library(vantrel_gcc_libfuzzer_shim STATIC ${CMAKE_CURRENT_LIST_DIR}/fuzz/gcc_libfuzzer_shim.cpp)
endif()

function(vantrel_fuzz_instrument target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  else()
    target_compile_options(${target} PRIVATE -fsanitize-coverage=trace-pc,trace-cmp)
  endif()
endfunction()

# One C++ library per layer: every src/*.cpp goes into it, every tests/*.cpp into
# one GoogleTest binary, every fuzz/*.cpp into its own libFuzzer target.
function(vantrel_layer name)
  cmake_parse_arguments(L "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(vantrel_${name} STATIC ${srcs})
  target_include_directories(vantrel_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(vantrel_${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS})

  if(VANTREL_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(${name}_tests PRIVATE vantrel_${name} ${L_PRIVATE_DEPS} GTest::gtest_main)
      target_compile_definitions(${name}_tests PRIVATE VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
    endif()
  endif()

  if(VANTREL_FUZZ)
    vantrel_fuzz_instrument(vantrel_${name})
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(fuzz_${fname} ${f})
      target_include_directories(fuzz_${fname} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_link_libraries(fuzz_${fname} PRIVATE vantrel_${name} ${L_PRIVATE_DEPS})
      vantrel_fuzz_instrument(fuzz_${fname})
      if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_link_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
      else()
        target_link_libraries(fuzz_${fname} PRIVATE vantrel_gcc_libfuzzer_shim
                              -Wl,--allow-multiple-definition ${VANTREL_LIBFUZZER_RUNTIME})
      endif()
    endforeach()
  endif()
endfunction()
