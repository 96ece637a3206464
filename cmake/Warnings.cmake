# Warning and sanitizer flags shared by every target of the project.
set(TDL_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wcast-qual
    -Wnon-virtual-dtor -Wold-style-cast -Wimplicit-fallthrough -Wmissing-declarations)
# GCC 12 reports -Wrestrict on std::string concatenation inlined at -O2 and
# above (a false positive of its own headers), so that warning stays off there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
  list(APPEND TDL_WARNING_FLAGS -Wno-restrict)
endif()
set(TDL_C_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2)

if(TDL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TDL_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

function(tdl_set_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${TDL_WARNING_FLAGS}>
    $<$<COMPILE_LANGUAGE:C>:${TDL_C_WARNING_FLAGS}>)
  if(TDL_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
