# Helpers of the scripts that generate C++ sources holding files byte for byte (run with -P).

# Appends to BODY_VAR the definition `const char <symbol>[] = {...}` holding the file's bytes with a
# closing NUL, and sets SIZE_VAR to the file's length.
function(merivane_embed_bytes file decl symbol BODY_VAR SIZE_VAR)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${BODY_VAR} "${${BODY_VAR}}${decl} ${symbol}[] = {${bytes} 0};\n" PARENT_SCOPE)
  set(${SIZE_VAR} ${size} PARENT_SCOPE)
endfunction()

# Writes the content to the file unless it holds it already, so that nothing rebuilds for nothing.
function(merivane_write_if_changed out content)
  if(EXISTS ${out})
    file(READ ${out} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${out} "${content}")
endfunction()
