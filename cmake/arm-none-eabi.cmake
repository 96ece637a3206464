# Toolchain file for bare-metal Arm Cortex-M targets with arm-none-eabi-gcc
# (Debian: gcc-arm-none-eabi, with libnewlib-arm-none-eabi for linking
# programs). It builds the run-time library, and firmware that uses it; from
# the top of the source tree:
#   cmake -S runtime -B build-arm -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/arm-none-eabi.cmake
# (a relative path is looked for in the build and source folders only).
# The processor defaults to the Cortex-M4; set TDL_ARM_FLAGS for another one,
# for instance "-mcpu=cortex-m0plus -mthumb".
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
# No program can be linked without a start-up file and a linker script of
# the board, so CMake's compiler checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TDL_ARM_FLAGS "-mcpu=cortex-m4 -mthumb" CACHE STRING "Processor flags of the target")
# CMake's compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TDL_ARM_FLAGS)
set(CMAKE_C_FLAGS_INIT "${TDL_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TDL_ARM_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${TDL_ARM_FLAGS}")

# Libraries and headers come from the target's tree, programs from the
# build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
