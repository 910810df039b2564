# Turns a page script into a C++ source that defines it as one string, at build time:
#   cmake -DSCRIPT=<in.js> -DNAME=<C++ name> -DOUTPUT=<out.cpp> -P embed_script.cmake
# The name is declared in shell/bridge/scripts.h.
file(READ "${SCRIPT}" text)
# The file's last line end is no part of the script (a filled-in script is compared whole).
string(REGEX REPLACE "\n$" "" text "${text}")
set(delimiter "ostrel_js")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${SCRIPT} holds the raw-string delimiter )${delimiter}\"")
endif()
get_filename_component(script_name "${SCRIPT}" NAME)
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${script_name} by embed_script.cmake; do not edit.\n"
     "#include \"shell/bridge/scripts.h\"\n\n"
     "namespace ostrel::shell {\n\n"
     "const char ${NAME}[] = R\"${delimiter}(${text})${delimiter}\";\n\n"
     "}  // namespace ostrel::shell\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
