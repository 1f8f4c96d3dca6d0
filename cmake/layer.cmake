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
      target_compile_definitions(${name}_tests PRIVATE
        VANTREL_SHARED_DIR="${VANTREL_SHARED_DIR}"
        VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60)
    endif()
  endif()

  if(VANTREL_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(fuzz_${fname} ${f})
      target_include_directories(fuzz_${fname} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_compile_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
      target_link_options(fuzz_${fname} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(fuzz_${fname} PRIVATE vantrel_${name} ${L_PRIVATE_DEPS})
    endforeach()
  endif()
endfunction()
