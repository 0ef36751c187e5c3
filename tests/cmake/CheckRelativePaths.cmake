# A script and a panel name files relative to themselves: run from another
# working folder, a script beside its panel and modules still finds them.
# Variables: HOST, BIN (the folder with the modules), WORK (a scratch folder).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/flight ${WORK}/elsewhere)
file(GLOB modules ${BIN}/*.gau ${BIN}/GaugeSound.so)
file(COPY ${modules} ${BIN}/default.panel DESTINATION ${WORK}/flight)
file(WRITE ${WORK}/flight/flight.gh "panel default.panel\nmodule korvo0.gau\ngauge Asi\nset airspeed 100\nframe\nshow\n")
execute_process(COMMAND ${HOST} run ${WORK}/flight/flight.gh
  WORKING_DIRECTORY ${WORK}/elsewhere OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT output MATCHES "\"gauge\":\"Asi\".*\"value\":100")
  message(FATAL_ERROR "the script did not find its panel and modules beside it (${status}):\n${output}${errors}")
endif()
