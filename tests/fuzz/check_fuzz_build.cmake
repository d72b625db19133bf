# Checks the fuzzing build's configuration without building it: configures
# the source tree with WREN_FUZZ into a scratch directory (with the compiler
# given, as AFL++ may be missing) and reads the compile commands, every one of
# which must compile the development configuration's checks in, with both
# sanitizers, so that a failed check or a sanitizer report is a finding.
#   cmake -DSOURCE=<tree> -DSCRATCH=<dir> -DCOMPILER=<c++> -P check_fuzz_build.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${SCRATCH} -DWREN_FUZZ=ON -DCMAKE_BUILD_TYPE=Release
          -DCMAKE_CXX_COMPILER=${COMPILER}
  RESULT_VARIABLE configured
  OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the fuzzing build does not configure: ${errors}")
endif()

file(READ ${SCRATCH}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
if(count EQUAL 0)
  message(FATAL_ERROR "the fuzzing build compiles nothing")
endif()
math(EXPR last "${count} - 1")
set(harnesses 0)
foreach(i RANGE ${last})
  string(JSON command GET "${commands}" ${i} command)
  string(JSON source GET "${commands}" ${i} file)
  foreach(flag -DWREN_DEVELOPMENT=1 -fsanitize=address,undefined -fno-sanitize-recover=all)
    string(FIND "${command}" " ${flag} " at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the fuzzing build compiles ${source} without ${flag}: ${command}")
    endif()
  endforeach()
  if(source MATCHES "/tests/fuzz/fuzz_[a-z_0-9]+\\.cpp$")
    math(EXPR harnesses "${harnesses} + 1")
  endif()
endforeach()
if(harnesses EQUAL 0)
  message(FATAL_ERROR "the fuzzing build has no harness")
endif()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "fuzzing build: ${count} sources, ${harnesses} harness sources, checks and sanitizers on")
