# Writes OUTPUT, a C++ file holding each of FILES (names in INPUT_DIR, joined
# with ",") as a std::string_view named kConsole<Name><Ext> ("console.js":
# kConsoleConsoleJs) over a byte array, so the program carries the console
# page and reads nothing at run time.
#   cmake -DINPUT_DIR=... -DFILES=index.html,console.js -DOUTPUT=... -P embed.cmake
string(REPLACE "," ";" files "${FILES}")
set(text "// Written by tools/zorv-host/console/embed.cmake from its folder's files.\n")
string(APPEND text "#include <string_view>\n\nnamespace Zorv::Host {\n")
foreach(file IN LISTS files)
  file(READ "${INPUT_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  # kConsole + each part of the name, capitalised.
  string(REGEX REPLACE "[^A-Za-z0-9]+" ";" parts "${file}")
  set(name "kConsole")
  foreach(part IN LISTS parts)
    string(SUBSTRING "${part}" 0 1 first)
    string(SUBSTRING "${part}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND name "${first}${rest}")
  endforeach()
  string(APPEND text "\nnamespace {\nconst unsigned char ${name}Bytes[] = {\n${bytes}0};\n}  // namespace\n")
  string(APPEND text "extern const std::string_view ${name}(reinterpret_cast<const char*>(${name}Bytes), ${size});\n")
endforeach()
string(APPEND text "\n}  // namespace Zorv::Host\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
