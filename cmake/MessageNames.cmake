# cmake -DINPUT=<messages.json> -DHEADER=<messages.h> -DSCRIPT=<messages.js> -P MessageNames.cmake
#
# Writes the live panel's message types, kept in one JSON file, as C++
# constants for the server and as a JavaScript module for the page, so that
# the two never name a message differently.
file(READ ${INPUT} json)
set(cpp "")
set(js "")
foreach(direction fromServer fromPage)
  string(JSON count LENGTH "${json}" ${direction})
  math(EXPR last "${count} - 1")
  set(list "")
  set(object "")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" ${direction} ${i})
    string(SUBSTRING "${name}" 0 1 first)
    string(SUBSTRING "${name}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND cpp "constexpr std::string_view ${first}${rest} = \"${name}\";\n")
    string(APPEND list "${first}${rest}, ")
    string(APPEND object "  ${name}: '${name}',\n")
  endforeach()
  string(SUBSTRING "${direction}" 4 -1 who)
  string(TOLOWER "${who}" who)
  string(APPEND cpp "// Every type the ${who} sends.\nconstexpr std::array<std::string_view, ${count}> ${direction}Types = {${list}};\n\n")
  if(direction STREQUAL "fromServer")
    set(jsName "FromServer")
  else()
    set(jsName "FromPage")
  endif()
  string(APPEND js "export const ${jsName} = Object.freeze({\n${object}});\n\n")
endforeach()
string(REPLACE "fromServerTypes" "FromServerTypes" cpp "${cpp}")
string(REPLACE "fromPageTypes" "FromPageTypes" cpp "${cpp}")
file(WRITE ${HEADER}.new "// Generated from host/serve/messages.json by cmake/MessageNames.cmake; do not edit.
#pragma once

#include <array>
#include <string_view>

namespace host::serve::messages {

${cpp}} // namespace host::serve::messages
")
file(WRITE ${SCRIPT}.new "// Generated from host/serve/messages.json by cmake/MessageNames.cmake; do not edit.
// The live panel's message types, as the server names them.
${js}")
file(COPY_FILE ${HEADER}.new ${HEADER} ONLY_IF_DIFFERENT)
file(COPY_FILE ${SCRIPT}.new ${SCRIPT} ONLY_IF_DIFFERENT)
file(REMOVE ${HEADER}.new ${SCRIPT}.new)
