# The release packages (`cmake --build <build> --target package`, which
# builds everything first; or `cpack --config <build>/CPackConfig.cmake`,
# which packs what is built, as tools/release.sh does):
#   - the 32-bit Windows build: korvo-gauges-VERSION-simulator.zip, the
#     three module files a user copies into an aircraft, INSTALL.txt, the
#     licence and SHA256SUMS;
#   - the native build: korvo-gauges-VERSION-linux-bench.tar.gz, gaugehost
#     with the modules, GaugeSound, the default panel and the examples, which
#     runs from wherever it is unpacked.
# Archives are reproducible: every time stamp in them is SOURCE_DATE_EPOCH,
# the time of the commit built (or 1980-01-01 outside a git checkout).
set(simulator_build OFF)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(simulator_build ON)
endif()
if(WIN32 AND NOT simulator_build)
  return() # the 64-bit twins are for testing, not for users
endif()

find_package(Git QUIET)
set(GAUGE_SOURCE_DATE_EPOCH 315532800)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_status)
  if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(GAUGE_SOURCE_DATE_EPOCH ${commit_time})
  endif()
endif()

if(simulator_build)
  set(package_name korvo-gauges-${PROJECT_VERSION}-simulator)
  install(FILES $<TARGET_FILE:korvo0> $<TARGET_FILE:korvo6> $<TARGET_FILE:vantrel> DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/release/INSTALL.txt.in ${CMAKE_BINARY_DIR}/release/INSTALL.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/release/INSTALL.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(summed korvo0.gau Korvo6.gau vantrel.gau INSTALL.txt LICENSE)
  set(CPACK_GENERATOR ZIP)
else()
  if(NOT TARGET gaugehost)
    return()
  endif()
  set(package_name korvo-gauges-${PROJECT_VERSION}-linux-bench)
  install(TARGETS gaugehost korvo0 korvo6 vantrel gaugesound
    RUNTIME DESTINATION . LIBRARY DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/default.panel ${PROJECT_SOURCE_DIR}/examples/demo.gh
    ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(summed gaugehost korvo0.gau Korvo6.gau vantrel.gau GaugeSound.so default.panel demo.gh LICENSE)
  set(CPACK_GENERATOR TGZ)
endif()

# SHA256SUMS, written into the staged package after the files it sums.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(sums \"\")
  foreach(file ${summed})
    file(SHA256 \"\${root}/\${file}\" sum)
    string(APPEND sums \"\${sum}  \${file}\\n\")
  endforeach()
  file(WRITE \"\${root}/SHA256SUMS\" \"\${sums}\")
")

set(CPACK_PACKAGE_NAME korvo-gauges)
set(CPACK_PACKAGE_VENDOR "The Korvo gauge authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${package_name})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_SET_DESTDIR OFF)
set(CPACK_STRIP_FILES OFF)
configure_file(${PROJECT_SOURCE_DIR}/cmake/release/CPackProjectConfig.cmake.in
  ${CMAKE_BINARY_DIR}/release/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/release/CPackProjectConfig.cmake)
include(CPack)
