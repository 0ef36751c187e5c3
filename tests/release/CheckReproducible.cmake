# Builds the 32-bit deliverables and their 64-bit twins a second time, in
# another folder and at another time, and compares them byte for byte with
# the first builds: module files, bitmaps and the simulator's zip.
# Variables: SOURCE, VERSION, FIRST32, FIRST64, SECOND, ARTWORK, CPACK.
if(NOT EXISTS ${FIRST32}/bin/korvo0.gau OR NOT EXISTS ${FIRST64}/bin/korvo0.gau)
  message("no first mingw32 and mingw64 builds in ${FIRST32}, ${FIRST64}; build those presets first")
  cmake_language(EXIT 77)
endif()
execute_process(COMMAND ${CPACK} --config CPackConfig.cmake WORKING_DIRECTORY ${FIRST32}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot pack the first 32-bit build")
endif()
function(compare what first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${what} differs between two builds of one commit:\n  ${first}\n  ${second}")
  endif()
endfunction()
foreach(bits 32 64)
  if(bits EQUAL 32)
    set(toolchain i686-w64-mingw32)
  else()
    set(toolchain x86_64-w64-mingw32)
  endif()
  set(build ${SECOND}/mingw${bits})
  file(REMOVE_RECURSE ${build})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G Ninja
      --toolchain ${SOURCE}/cmake/${toolchain}.cmake -DCMAKE_BUILD_TYPE=Release
      -DGAUGE_BUILD_HOST=OFF -DGAUGE_BUILD_TESTS=OFF -DGAUGE_ARTWORK_TOOL=${ARTWORK}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target korvo0 korvo6 vantrel
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  endif()
  if(status EQUAL 0 AND bits EQUAL 32)
    execute_process(COMMAND ${CPACK} --config CPackConfig.cmake WORKING_DIRECTORY ${build}
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the second mingw${bits} build failed:\n${output}")
  endif()
  set(first ${FIRST${bits}})
  foreach(module korvo0 Korvo6 vantrel)
    compare("mingw${bits} ${module}.gau" ${first}/bin/${module}.gau ${build}/bin/${module}.gau)
    string(TOLOWER ${module} folder)
    compare("the bitmaps of ${module}" ${first}/${folder}/bitmaps/${folder}.bitmaps
            ${build}/${folder}/bitmaps/${folder}.bitmaps)
  endforeach()
endforeach()
compare("the simulator's zip" ${FIRST32}/packages/korvo-gauges-${VERSION}-simulator.zip
        ${SECOND}/mingw32/packages/korvo-gauges-${VERSION}-simulator.zip)
