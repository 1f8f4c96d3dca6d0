# aarch64 Linux, glibc 2.17 and later (manylinux_2_17_aarch64); see zig.cmake.
set(VANTREL_ZIG_TARGET aarch64-linux-gnu.2.17)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# The module reads the target's Python headers (for the limited API only), which
# scripts/debian_packages.sh puts beside the libraries.
if(NOT DEFINED ENV{VANTREL_PYTHON_INCLUDE_DIR} AND EXISTS "${VANTREL_DEPS_ROOT}/../python-include/Python.h")
  get_filename_component(_vantrel_pyinc "${VANTREL_DEPS_ROOT}/../python-include" ABSOLUTE)
  set(Python_INCLUDE_DIR "${_vantrel_pyinc}" CACHE PATH "" FORCE)
endif()
