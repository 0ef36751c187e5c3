# Runs a libFuzzer target for a test: cmake -DFUZZER=... -DWORK=<folder for
# new inputs> -DSEEDS=<folders, |-separated> -DOPTIONS=<options, |-separated>
# -P RunFuzzer.cmake. Seed folders that do not exist (a build not made yet)
# are left out; the fuzzer's status is the test's.
string(REPLACE "|" ";" seeds "${SEEDS}")
string(REPLACE "|" ";" options "${OPTIONS}")
list(FILTER options EXCLUDE REGEX "^$")
set(corpus ${WORK})
file(MAKE_DIRECTORY ${WORK})
foreach(folder ${seeds})
  if(IS_DIRECTORY ${folder})
    list(APPEND corpus ${folder})
  endif()
endforeach()
# A target with nothing to fuzz says "SKIPPED:" and ends with 0.
execute_process(COMMAND ${FUZZER} ${options} ${corpus} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} ended with status ${status}")
endif()
