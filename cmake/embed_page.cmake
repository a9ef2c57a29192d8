# Writes OUT, a C++ source holding the bytes of the live page's files HTML
# and SCRIPT as the arrays that src/view/page/page_files.h declares. Run by
# the build whenever either file changes.
function(embed name path)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "const unsigned char ${name}[] = {${bytes}0x00};\n")
  string(APPEND text "const size_t ${name}Size = ${size};\n")
  set(text "${text}" PARENT_SCOPE)
endfunction()

set(text "// Made by the build from src/view/page/; edit the files there.\n")
string(APPEND text "#include \"view/page/page_files.h\"\n\nnamespace vexul::view::page {\n\n")
embed(kHtml ${HTML})
embed(kScript ${SCRIPT})
string(APPEND text "\n}  // namespace vexul::view::page\n")
file(WRITE ${OUT}.new "${text}")
file(RENAME ${OUT}.new ${OUT})
