# The run-time library and a const table on a microcontroller: the library
# is built alone (runtime/ as its own project, C only) with the shipped
# toolchain file for arm-none-eabi-gcc and installed, a table written with
# -c is compiled for the Cortex-M4 with -Os as C and as C++, and none of it
# is in RAM: the whole table lies in .rodata, the object has no .data or
# .bss, and neither has the library. The same table without -c takes its
# size in .data. Programs that walk the const table, one linked by hand with
# the installed library and firmware made by CMake with the toolchain file,
# hold it in .rodata.
#
# cmake -DTDL_SOURCE_DIR=<dir> -DTDL_COMPILER=<tdl2tags> -DTDL_GENERATOR=<gen>
#       -DWORK_DIR=<dir> -P cortex_m4.cmake
cmake_minimum_required(VERSION 3.20)
include("${TDL_SOURCE_DIR}/tests/integration/helpers.cmake")

foreach(tool gcc size objdump)
  find_program(arm_${tool} arm-none-eabi-${tool} NO_CACHE)
  if(NOT arm_${tool})
    tdl_skip("arm-none-eabi-${tool} is not installed (Debian: gcc-arm-none-eabi)")
    return()
  endif()
endforeach()
find_program(arm_gxx arm-none-eabi-g++ NO_CACHE)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${TDL_SOURCE_DIR}/examples/order.tdl" "${TDL_SOURCE_DIR}/examples/extra.tdl"
     DESTINATION "${WORK_DIR}")

# The library alone: no C++ compiler is looked for, no compiler is built.
# MinSizeRel is -Os.
set(runtime "${WORK_DIR}/runtime")
tdl_run("${CMAKE_COMMAND}" -S "${TDL_SOURCE_DIR}/runtime" -B "${runtime}" -G "${TDL_GENERATOR}"
        "-DCMAKE_TOOLCHAIN_FILE=${TDL_SOURCE_DIR}/cmake/arm-none-eabi.cmake"
        -DCMAKE_BUILD_TYPE=MinSizeRel -DTDL_WARNINGS_AS_ERRORS=ON)
tdl_run("${CMAKE_COMMAND}" --build "${runtime}")
# Installed as a target's tree: the library and tdl-lib.h.
set(sysroot "${WORK_DIR}/sysroot")
tdl_run("${CMAKE_COMMAND}" --install "${runtime}" --prefix "${sysroot}")
file(GLOB cxx "${runtime}/CMakeFiles/*/CMakeCXXCompiler.cmake")
if(cxx)
  message(FATAL_ERROR "the run-time project enabled C++: ${cxx}")
endif()
set(library "${sysroot}/lib/libtdl-lib.a")
if(NOT EXISTS "${library}" OR NOT EXISTS "${sysroot}/include/tdl-lib.h")
  message(FATAL_ERROR "the run-time project installed no library or header in ${sysroot}")
endif()

# <out_var> = the size of <section> in the sizes (arm-none-eabi-size -A) of
# <file>, summed over its members; 0 when it has none.
function(section_size out_var file section)
  execute_process(COMMAND "${arm_size}" -A "${file}" OUTPUT_VARIABLE sizes RESULT_VARIABLE result)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "arm-none-eabi-size failed on ${file}")
  endif()
  string(REPLACE "." "\\." section_regex "${section}")
  string(REGEX MATCHALL "\n${section_regex} +[0-9]+" lines "${sizes}")
  set(total 0)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE ".* +" "" size "${line}")
    math(EXPR total "${total} + ${size}")
  endforeach()
  set(${out_var} ${total} PARENT_SCOPE)
endfunction()

# <section_var>, <size_var> = the section and the size of the object
# <name> in <file>.
function(table_symbol section_var size_var file name)
  execute_process(COMMAND "${arm_objdump}" -t "${file}" OUTPUT_VARIABLE symbols)
  if(NOT symbols MATCHES "\n[0-9a-f]+ g +O ([^ \t]+)\t([0-9a-f]+) ${name}\n")
    message(FATAL_ERROR "no object ${name} in ${file}:\n${symbols}")
  endif()
  set(${section_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  math(EXPR size "0x${CMAKE_MATCH_2}")
  set(${size_var} ${size} PARENT_SCOPE)
endfunction()

foreach(section .data .bss)
  section_size(size "${library}" ${section})
  if(NOT size EQUAL 0)
    message(FATAL_ERROR "the run-time library takes ${size} bytes of ${section}")
  endif()
endforeach()

# The table order_tags, written with -c into const/ and without into plain/.
set(target_flags -Os -mcpu=cortex-m4 -mthumb -Wall -Wextra -Wpedantic -Werror -Wno-missing-braces
    "-I${sysroot}/include")
foreach(kind const plain)
  set(flags -e -s order_tags -H ${kind}/order_tags.h)
  if(kind STREQUAL "const")
    list(APPEND flags -c)
  endif()
  file(MAKE_DIRECTORY "${WORK_DIR}/${kind}")
  execute_process(COMMAND "${TDL_COMPILER}" ${flags} order.tdl + extra.tdl ${kind}/order_tags.c
                  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result OUTPUT_VARIABLE out)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "tdl2tags ${flags} failed:\n${out}")
  endif()
endforeach()
file(STRINGS "${WORK_DIR}/const/order_tags.c" numbered_rows REGEX "^/\\* *[0-9]+ \\*/")
list(LENGTH numbered_rows rows)
# Two pointers a row, the end marker included.
math(EXPR table_bytes "(${rows} + 1) * 8")

# Compiled as C and, where arm-none-eabi-g++ is installed, as C++.
set(compiles "C|${arm_gcc}|-std=c99")
if(arm_gxx)
  list(APPEND compiles "C++|${arm_gxx}|-x,c++,-std=c++17,-Wno-old-style-cast")
endif()
foreach(compile IN LISTS compiles)
  string(REPLACE "|" ";" compile "${compile}")
  list(GET compile 0 language)
  list(GET compile 1 compiler)
  list(GET compile 2 language_flags)
  string(REPLACE "," ";" language_flags "${language_flags}")
  foreach(kind const plain)
    set(object "${WORK_DIR}/${kind}-${language}.o")
    tdl_run("${compiler}" ${language_flags} ${target_flags}
            "-DTDL_TABLE_HEADER=\"${WORK_DIR}/${kind}/order_tags.h\""
            -c "${WORK_DIR}/${kind}/order_tags.c" -o "${object}")
    table_symbol(section size "${object}" order_tags)
    section_size(data "${object}" .data)
    section_size(bss "${object}" .bss)
    message("${language}, ${kind} table: ${size} bytes in ${section}; .data ${data}, .bss ${bss}")
    if(NOT size EQUAL table_bytes)
      message(FATAL_ERROR "${language}, ${kind}: the table takes ${size} bytes, not ${table_bytes}")
    endif()
    if(kind STREQUAL "const")
      if(NOT section STREQUAL ".rodata" OR NOT data EQUAL 0 OR NOT bss EQUAL 0)
        message(FATAL_ERROR "${language}: the const table is in ${section}, with .data ${data} and .bss ${bss}")
      endif()
    elseif(NOT section STREQUAL ".data" OR NOT data EQUAL table_bytes)
      message(FATAL_ERROR "${language}: the writable table is in ${section}, .data ${data}")
    endif()
  endforeach()
endforeach()

# Programs that walk the const table, linked against newlib without system
# calls: one of the objects above with the installed library, and firmware
# that CMake makes with the same toolchain file, the library built from its
# folder and the table by tdl2tags_generate(... CONST). Each holds the table
# in .rodata.
execute_process(COMMAND "${arm_gcc}" -mcpu=cortex-m4 -mthumb -print-file-name=libc.a
                OUTPUT_VARIABLE libc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${libc}")
  message("newlib is not installed (Debian: libnewlib-arm-none-eabi): no program linked")
  return()
endif()
set(walk "${TDL_SOURCE_DIR}/tests/runtime/firmware/firmware.c")
tdl_run("${arm_gcc}" -std=c99 ${target_flags} "-I${WORK_DIR}/const" "${walk}"
        "${WORK_DIR}/const-C.o" "${library}" -lc -lnosys -o "${WORK_DIR}/walk.elf")
table_symbol(section size "${WORK_DIR}/walk.elf" order_tags)
if(NOT section STREQUAL ".rodata" OR NOT size EQUAL table_bytes)
  message(FATAL_ERROR "the program holds ${size} bytes of its table in ${section}")
endif()

set(firmware "${WORK_DIR}/firmware")
tdl_run("${CMAKE_COMMAND}" -S "${TDL_SOURCE_DIR}/tests/runtime/firmware" -B "${firmware}"
        -G "${TDL_GENERATOR}" "-DCMAKE_TOOLCHAIN_FILE=${TDL_SOURCE_DIR}/cmake/arm-none-eabi.cmake"
        -DCMAKE_BUILD_TYPE=MinSizeRel "-DTDL2TAGS_SOURCE_DIR=${TDL_SOURCE_DIR}"
        "-DTDL2TAGS_EXECUTABLE=${TDL_COMPILER}" "-DEXAMPLES=${TDL_SOURCE_DIR}/examples")
tdl_build("${firmware}" result out)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "the firmware was not built:\n${out}")
endif()
tdl_expect_no_match("the firmware's build" "${out}" "warning:")
table_symbol(section size "${firmware}/firmware.elf" order_tags)
if(NOT section STREQUAL ".rodata" OR NOT size EQUAL table_bytes)
  message(FATAL_ERROR "the firmware holds ${size} bytes of its table in ${section}")
endif()
