# Writes a C++ source that holds every "<NAME>.tml" file of INPUT_DIR as the built-in text
# resource NAME, read through ResourceString() (src/support/unitResources.h).
#
#   cmake -DINPUT_DIR=<folder> -DOUTPUT=<file.cpp> -P EmbedResources.cmake
#
# Line ends (LF, CR LF or CR) become CR LF in the embedded text, and the line end after the
# last line is dropped, so a file saved by any editor gives the same resource.

if(NOT INPUT_DIR OR NOT OUTPUT)
    message(FATAL_ERROR "EmbedResources.cmake needs INPUT_DIR and OUTPUT")
endif()

file(GLOB inputs "${INPUT_DIR}/*.tml")
list(SORT inputs)

set(data "")
set(table "")
set(index 0)
foreach(input IN LISTS inputs)
    get_filename_component(name "${input}" NAME_WE)
    if(NOT name MATCHES "^[A-Za-z0-9_]+$")
        message(FATAL_ERROR "Resource file name must be letters, digits and _: ${input}")
    endif()
    file(READ "${input}" hex HEX)
    # One "hh," token per byte; tokens are aligned, so literal replacements cannot straddle two.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\1," bytes "${hex}")
    string(REPLACE "0d,0a," "0a," bytes "${bytes}")
    string(REPLACE "0d," "0a," bytes "${bytes}")
    string(REPLACE "0a," "0d,0a," bytes "${bytes}")
    string(REGEX REPLACE "0d,0a,$" "" bytes "${bytes}")
    string(LENGTH "${bytes}" length)
    math(EXPR size "${length} / 3")
    # One source line per text line.
    string(REPLACE "0d,0a," "0d,0a,\n" bytes "${bytes}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])," "\\\\x\\1" literal "${bytes}")
    string(REGEX REPLACE "\n([^\n])" "\"\n    \"\\1" literal "${literal}")
    string(REGEX REPLACE "\n$" "" literal "${literal}")
    string(APPEND data "// ${name}\nconstexpr char kResource${index}[] = \"${literal}\";\n")
    string(APPEND table "    {\"${name}\", std::string_view(kResource${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from ${INPUT_DIR} by cmake/EmbedResources.cmake; do not edit.\n")
string(APPEND source "#include \"support/unitResources.h\"\n\nnamespace wardlark\n{\n\n")
if(index GREATER 0)
    string(APPEND source "namespace\n{\n\n${data}\nconstexpr TEmbeddedResource kResources[] = {\n${table}};\n\n} // namespace\n\n")
    string(APPEND source "std::span<const TEmbeddedResource> EmbeddedResources()\n{\n    return kResources;\n}\n")
else()
    string(APPEND source "std::span<const TEmbeddedResource> EmbeddedResources()\n{\n    return {};\n}\n")
endif()
string(APPEND source "\n} // namespace wardlark\n")

file(WRITE "${OUTPUT}" "${source}")
