# Writes a C++ source holding every file under DATA_DIR as a byte array, with its path
# relative to DATA_DIR, for the starter content the program unpacks on first start.
#   cmake -DDATA_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_data.cmake
file(GLOB_RECURSE files RELATIVE ${DATA_DIR} ${DATA_DIR}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(relative ${files})
  file(READ ${DATA_DIR}/${relative} hex HEX)
  file(SIZE ${DATA_DIR}/${relative} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  # A trailing zero keeps empty files legal C++; the size excludes it.
  string(APPEND arrays "const unsigned char file_${index}[] = {\n    ${bytes}0};\n")
  string(APPEND entries "    {\"${relative}\", file_${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
# The table is constexpr, so it is in place before any static initialiser reads it.
set(content "// Generated from data/ at build time. Do not edit.\n#include \"base/starter_content.h\"\n\nnamespace starter_content {\nnamespace {\n${arrays}constexpr EmbeddedFile files[] = {\n${entries}};\n}  // namespace\n\nstd::span<const EmbeddedFile> embeddedFiles() { return files; }\n\n}  // namespace starter_content\n")
# Only touch the output when it changes, so the build does not recompile needlessly.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
