# Writes OUTPUT, a header with the required patch files table, from FILES (the
# required files, five patches and one plugin):
# each file's type (bytes 0-1 of its header), its file name and its data
# checksum (bytes 104-107), all big-endian.
if(NOT OUTPUT OR NOT FILES)
  message(FATAL_ERROR "required_files.cmake needs OUTPUT and FILES")
endif()

set(rows "")
set(count 0)
set(patches 0)
set(plugins 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" type_hex OFFSET 0 LIMIT 2 HEX)
  file(READ "${file}" checksum_hex OFFSET 104 LIMIT 4 HEX)
  string(LENGTH "${checksum_hex}" length)
  if(NOT length EQUAL 8)
    message(FATAL_ERROR "${file} is too short for a tag file header")
  endif()
  math(EXPR type "0x${type_hex}")
  get_filename_component(name "${file}" NAME)
  # Types: plugin 1, patch 2.
  if(type EQUAL 1)
    math(EXPR plugins "${plugins} + 1")
  elseif(type EQUAL 2)
    math(EXPR patches "${patches} + 1")
  else()
    message(FATAL_ERROR "${file} (type ${type}) is neither a patch nor a plugin: it cannot be a required file")
  endif()
  string(APPEND rows "\t{${type}, \"${name}\", 0x${checksum_hex}u},\n")
  math(EXPR count "${count} + 1")
endforeach()

# The check at start counts on exactly five patches and one plugin.
if(NOT patches EQUAL 5 OR NOT plugins EQUAL 1)
  message(FATAL_ERROR "the required files are ${patches} patches and ${plugins} plugins; five patches and one plugin are needed")
endif()

set(text "// Generated at build time from the files the build makes; do not edit.\n")
string(APPEND text "#pragma once\n\n#include \"plugins.h\"\n\n")
string(APPEND text "static const required_patch_file required_patch_files[] = {\n${rows}};\n")
string(APPEND text "static_assert(sizeof(required_patch_files) / sizeof(required_patch_files[0]) == NUMBER_OF_REQUIRED_PATCH_FILES);\n")

# Rewrite only on a change, so that nothing rebuilds for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
