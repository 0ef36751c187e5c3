# cmake -DOUTPUT=<file.cpp> "-DFILES=<path>|<html|js|css|wasm>|<file>;..." -P EmbedPageFiles.cmake
#
# Writes the table of the page's files (host/serve/server.h, PageFile) with
# each file's bytes as an array, so that the program serves them without a
# folder to read from.
set(entries "")
set(arrays "")
set(index 0)
foreach(item ${FILES})
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 path)
  list(GET parts 1 kind)
  list(GET parts 2 file)
  if(kind STREQUAL "html")
    set(type "text/html; charset=utf-8")
  elseif(kind STREQUAL "js")
    set(type "text/javascript; charset=utf-8")
  elseif(kind STREQUAL "wasm")
    set(type "application/wasm")
  else()
    set(type "text/css; charset=utf-8")
  endif()
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  math(EXPR size "${length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char File${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${path}\", \"${type}\", {File${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from host/serve/page/ by cmake/EmbedPageFiles.cmake; do not edit.
#include \"server.h\"

namespace host::serve {
namespace {

${arrays}
const PageFile Files[] = {
${entries}};

} // namespace

const PageFile *findPageFile(std::string_view path)
{
    for (const PageFile &file : Files)
        if (file.path == path)
            return &file;
    return nullptr;
}

} // namespace host::serve
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
