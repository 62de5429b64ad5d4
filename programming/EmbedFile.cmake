# Turns a file into a C++ source whose function returns the file's bytes, so
# the program needs no file beside it. Run in script mode:
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -DHEADER=<header> -P EmbedFile.cmake
# HEADER declares `std::string_view FUNCTION();` in namespace zivive.
foreach(var INPUT OUTPUT FUNCTION HEADER)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "EmbedFile.cmake needs -D${var}=...")
    endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")

# Sixteen bytes a line.
set(lines "")
set(at 0)
while(at LESS hex_length)
    string(SUBSTRING "${hex}" ${at} 32 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " chunk "${chunk}")
    string(STRIP "${chunk}" chunk)
    string(APPEND lines "    ${chunk}\n")
    math(EXPR at "${at} + 32")
endwhile()

get_filename_component(name "${INPUT}" NAME)
# The trailing zero keeps the array non-empty when the file is empty.
file(WRITE "${OUTPUT}" "// Generated at build time from ${name}; edit that file, not this one.
#include \"${HEADER}\"

namespace zivive {

namespace {

const unsigned char kBytes[] = {
${lines}    0x00};

} // namespace

std::string_view ${FUNCTION}() {
    return std::string_view(reinterpret_cast<const char*>(kBytes), ${size});
}

} // namespace zivive
")
