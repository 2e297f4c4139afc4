# olvane_embed(TARGET target SYMBOL name FILE path NAMESPACE ns)
#
# Compiles the bytes of `path` into `target` as
#   namespace <ns> { extern const unsigned char <name>[]; extern const std::size_t <name>_size; }
# (ns is the detail namespace of the code that reads them). The array holds the file's bytes and one
# NUL after them, so a text file can also be read as a C string; <name>_size
# does not count that NUL. The source is made at build time and made again
# whenever the file changes; nothing is read from disk at run time.
set(OLVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(olvane_embed)
  cmake_parse_arguments(ARG "" "TARGET;SYMBOL;FILE;NAMESPACE" "" ${ARGN})
  if(NOT ARG_NAMESPACE)
    message(FATAL_ERROR "olvane_embed: NAMESPACE is required")
  endif()
  get_filename_component(input ${ARG_FILE} ABSOLUTE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOLVANE_EMBED_INPUT=${input} -DOLVANE_EMBED_OUTPUT=${output}
            -DOLVANE_EMBED_SYMBOL=${ARG_SYMBOL} -DOLVANE_EMBED_NAMESPACE=${ARG_NAMESPACE}
            -P ${OLVANE_EMBED_SCRIPT}
    DEPENDS ${input} ${OLVANE_EMBED_SCRIPT}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${output})
endfunction()

# Script mode: write the source.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED OLVANE_EMBED_INPUT)
  file(READ ${OLVANE_EMBED_INPUT} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # Sixteen bytes a line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
  file(WRITE ${OLVANE_EMBED_OUTPUT}.tmp
       "// Made from ${OLVANE_EMBED_INPUT} at build time.\n"
       "#include <cstddef>\n"
       "namespace ${OLVANE_EMBED_NAMESPACE} {\n"
       "extern const unsigned char ${OLVANE_EMBED_SYMBOL}[] = {\n${bytes}0x00};\n"
       "extern const std::size_t ${OLVANE_EMBED_SYMBOL}_size = ${size};\n"
       "}\n")
  file(RENAME ${OLVANE_EMBED_OUTPUT}.tmp ${OLVANE_EMBED_OUTPUT})
endif()
