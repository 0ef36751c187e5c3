# Runs one gaugehost command line and checks its exit status and what it
# printed. Variables: HOST, ARGS (a list), STATUS (the wanted exit status),
# OUTPUT (a regular expression that stdout and stderr together must match).
execute_process(COMMAND ${HOST} ${ARGS}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "gaugehost ${ARGS} exited with ${status}, not ${STATUS}:\n${output}${errors}")
endif()
if(NOT "${output}${errors}" MATCHES "${OUTPUT}")
  message(FATAL_ERROR "gaugehost ${ARGS} printed\n${output}${errors}\nwhich does not match ${OUTPUT}")
endif()
