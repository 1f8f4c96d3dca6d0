# x86_64 Linux, glibc 2.17 and later (manylinux_2_17_x86_64); see zig.cmake.
set(VANTREL_ZIG_TARGET x86_64-linux-gnu.2.17)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
