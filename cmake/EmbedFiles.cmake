# Writes the C++ source OUT that holds the bytes of FILES, for the tests'
# expected whole files (tests/golden): compiled in, they need no path at run
# time, which the Windows build under Wine could not resolve the same way.
set(source "// Generated from tests/golden by cmake/EmbedFiles.cmake.\n")
string(APPEND source "#include \"tests/golden.h\"\n\n#include <map>\n#include <stdexcept>\n\n")
string(APPEND source "namespace veskalpkg::testing {\n\nstd::string golden(std::string_view name) {\n")
string(APPEND source "    static const std::map<std::string, std::string, std::less<>> files = {\n")
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # Split the literal every 64 bytes; adjacent literals join.
  string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){64})" "\\1\"\n         \"" escaped "${escaped}")
  string(APPEND source "        {\"${name}\", std::string(\"${escaped}\", ${size})},\n")
endforeach()
string(APPEND source "    };\n    const auto found = files.find(name);\n")
string(APPEND source "    if (found == files.end()) throw std::out_of_range(\"no golden file \" + std::string(name));\n")
string(APPEND source "    return found->second;\n}\n\n}  // namespace veskalpkg::testing\n")
file(WRITE "${OUT}.tmp" "${source}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
