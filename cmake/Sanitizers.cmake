# One switch for the whole tree so that every object, test and harness shares the runtime.
if(KM_SANITIZE AND KM_TSAN)
  message(FATAL_ERROR "KM_SANITIZE and KM_TSAN exclude each other: one sanitizer runtime per process")
endif()

if(KM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KM_TSAN)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KM_TSAN needs clang")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(KM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KM_FUZZ needs clang")
  endif()
  # Instrument everything for coverage; only the harness executables link the fuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
