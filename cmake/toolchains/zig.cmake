# Release builds for glibc 2.17 with zig's clang and libc++ (zig from PyPI, `ziglang`).
# Included by zig-x86_64.cmake and zig-aarch64.cmake, which set VANTREL_ZIG_TARGET.
#
# zig brings clang, libc++ for the target and glibc stubs of any version, so the module
# links against glibc 2.17's symbols whatever the build machine runs. The libraries we
# link (libyaml, utf8proc, nettle; toml++ headers) come from Debian's packages for the
# target, unpacked by scripts/debian_packages.sh into build/<arch>/deps, or the folder
# named by the environment variable VANTREL_DEPS_ROOT. Only that folder is searched, so
# no header or library of the build machine leaks into the build.
#
# The zig binary is found through the Python that has `ziglang` installed: the one
# scikit-build-core runs (Python_EXECUTABLE), VANTREL_ZIG_PYTHON, or python3 on PATH.

string(REGEX MATCH "^[^-]+" _vantrel_arch "${VANTREL_ZIG_TARGET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_vantrel_arch})
set(CMAKE_LIBRARY_ARCHITECTURE ${_vantrel_arch}-linux-gnu)
set(VANTREL_ZIG ON)

if(NOT VANTREL_ZIG_EXE)
  if(Python_EXECUTABLE)
    set(_vantrel_py "${Python_EXECUTABLE}")
  elseif(DEFINED ENV{VANTREL_ZIG_PYTHON})
    set(_vantrel_py "$ENV{VANTREL_ZIG_PYTHON}")
  else()
    find_program(_vantrel_py NAMES python3 python REQUIRED NO_CACHE)
  endif()
  execute_process(
    COMMAND "${_vantrel_py}" -c "import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), 'zig'), end='')"
    OUTPUT_VARIABLE VANTREL_ZIG_EXE RESULT_VARIABLE _vantrel_rc ERROR_QUIET)
  if(NOT _vantrel_rc EQUAL 0 OR NOT EXISTS "${VANTREL_ZIG_EXE}")
    message(FATAL_ERROR "zig not found: ${_vantrel_py} has no `ziglang` (pip install ziglang)")
  endif()
  execute_process(COMMAND "${VANTREL_ZIG_EXE}" version OUTPUT_VARIABLE VANTREL_ZIG_VERSION
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(VANTREL_ZIG_EXE "${VANTREL_ZIG_EXE}" CACHE FILEPATH "zig binary of the release toolchain")
endif()

# CMake wants one executable per tool; these wrappers add the target. Their text names
# the zig version, so a compiler cache (which hashes the wrapper) never reuses objects
# of another zig.
if(NOT VANTREL_ZIG_VERSION)
  execute_process(COMMAND "${VANTREL_ZIG_EXE}" version OUTPUT_VARIABLE VANTREL_ZIG_VERSION
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(_vantrel_wrappers "${CMAKE_CURRENT_LIST_DIR}/../../build/zig-wrappers/${VANTREL_ZIG_TARGET}")
foreach(_tool cc c++ ar ranlib)
  if(_tool STREQUAL "cc" OR _tool STREQUAL "c++")
    set(_vantrel_args "${_tool} -target ${VANTREL_ZIG_TARGET}")
  else()
    set(_vantrel_args "${_tool}")
  endif()
  file(CONFIGURE OUTPUT "${_vantrel_wrappers}/${_tool}"
       CONTENT "#!/bin/sh\n# zig ${VANTREL_ZIG_VERSION}\nexec \"${VANTREL_ZIG_EXE}\" ${_vantrel_args} \"$@\"\n"
       @ONLY)
  file(CHMOD "${_vantrel_wrappers}/${_tool}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
get_filename_component(_vantrel_wrappers "${_vantrel_wrappers}" ABSOLUTE)
set(CMAKE_C_COMPILER "${_vantrel_wrappers}/cc")
set(CMAKE_CXX_COMPILER "${_vantrel_wrappers}/c++")
# The module is stripped when it is linked (CMakeLists.txt); host binutils cannot strip
# another architecture's files, so `cmake --install --strip` gets a strip that does nothing.
file(CONFIGURE OUTPUT "${_vantrel_wrappers}/strip" CONTENT "#!/bin/sh\nexit 0\n")
file(CHMOD "${_vantrel_wrappers}/strip" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_STRIP "${_vantrel_wrappers}/strip" CACHE FILEPATH "" FORCE)
set(CMAKE_AR "${_vantrel_wrappers}/ar" CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB "${_vantrel_wrappers}/ranlib" CACHE FILEPATH "" FORCE)

if(DEFINED ENV{VANTREL_DEPS_ROOT})
  set(VANTREL_DEPS_ROOT "$ENV{VANTREL_DEPS_ROOT}")
else()
  get_filename_component(VANTREL_DEPS_ROOT "${CMAKE_CURRENT_LIST_DIR}/../../build/${_vantrel_arch}/deps" ABSOLUTE)
endif()
if(NOT EXISTS "${VANTREL_DEPS_ROOT}/usr/include/yaml.h")
  message(FATAL_ERROR "no ${_vantrel_arch} libraries in ${VANTREL_DEPS_ROOT}: run scripts/debian_packages.sh deps ${_vantrel_arch}")
endif()
set(CMAKE_FIND_ROOT_PATH "${VANTREL_DEPS_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An aarch64 module reads the target's Python headers (for the limited API only).
if(DEFINED ENV{VANTREL_PYTHON_INCLUDE_DIR})
  set(Python_INCLUDE_DIR "$ENV{VANTREL_PYTHON_INCLUDE_DIR}" CACHE PATH "" FORCE)
endif()

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_ZIG_EXE VANTREL_ZIG_VERSION)
