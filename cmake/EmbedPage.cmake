# Writes OUTPUT, a C++ source that holds the browsable page's script and style sheet (SCRIPT and
# STYLE, read as they are) and the base64 SHA-256 digest of each, which the page's
# Content-Security-Policy names so that the browser runs that script and no other.
# cmake -DSCRIPT=page.js -DSTYLE=page.css -DOUTPUT=page_assets.cpp -P EmbedPage.cmake

# The base64 text (RFC 4648, padded) of the bytes whose hexadecimal digits are `hex`.
function(hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" digits)
  math(EXPR bytes "${digits} / 2")
  set(text "")
  set(pos 0)
  while(pos LESS bytes)
    math(EXPR left "${bytes} - ${pos}")
    set(group 0)
    foreach(k RANGE 2)
      math(EXPR at "(${pos} + ${k}) * 2")
      if(k LESS left)
        string(SUBSTRING "${hex}" ${at} 2 byte)
        math(EXPR group "(${group} << 8) | 0x${byte}")
      else()
        math(EXPR group "${group} << 8")
      endif()
    endforeach()
    foreach(shift 18 12 6 0)
      math(EXPR index "(${group} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 c)
      string(APPEND text "${c}")
    endforeach()
    if(left EQUAL 1)
      string(REGEX REPLACE "..$" "==" text "${text}")
    elseif(left EQUAL 2)
      string(REGEX REPLACE ".$" "=" text "${text}")
    endif()
    math(EXPR pos "${pos} + 3")
  endwhile()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ "${SCRIPT}" script)
file(READ "${STYLE}" style)
foreach(name script style)
  # Inside the page's <script> and <style> elements these would end the element early.
  string(TOLOWER "${${name}}" lower)
  string(FIND "${lower}" "</" closing)
  if(NOT closing EQUAL -1)
    message(FATAL_ERROR "the page's ${name} must not hold \"</\"")
  endif()
  string(FIND "${${name}}" ")PAGE_ASSET\"" delimiter)
  if(NOT delimiter EQUAL -1)
    message(FATAL_ERROR "the page's ${name} holds the raw string's delimiter")
  endif()
  string(SHA256 digest "${${name}}")
  hex_to_base64("${digest}" ${name}_hash)
endforeach()

file(WRITE "${OUTPUT}.new"
  "// Made by cmake/EmbedPage.cmake from output/page/page.js and page.css; do not edit.\n"
  "#include \"output/page_assets.h\"\n\n"
  "namespace quorvel {\n\n"
  "const std::string_view kPageScript = R\"PAGE_ASSET(${script})PAGE_ASSET\";\n"
  "const std::string_view kPageStyle = R\"PAGE_ASSET(${style})PAGE_ASSET\";\n"
  "const std::string_view kPageScriptHash = \"${script_hash}\";\n"
  "const std::string_view kPageStyleHash = \"${style_hash}\";\n\n"
  "}  // namespace quorvel\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
