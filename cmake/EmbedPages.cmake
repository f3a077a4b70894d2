# tavo_embed_pages(<out-var> DIR <folder> NAMESPACE <ns> PAGES <a.html>...
#                  [NAME <symbol>] [SUBST KEY=VALUE...] [MAX_PAGE_BYTES n]
#                  [MAX_COMPRESSED_TOTAL n] [SOURCE_DIGESTS <symbol>])
# Generates a C++ source defining `const shell::PageTable <ns>::<symbol>` from
# the pages, each packed (without indentation and comments) and with its one
# inline script admitted by its hash, re-run whenever a page or a
# substitution changes. A page or the table over its limit fails the build;
# the compressed total is not measured where pages are stored uncompressed.
#
# TAVO_EMBED is the one generator of compiled-in data (cmake/embed.py), which
# TavoSetup's pages, texts and payload use as well.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TAVO_EMBED ${PROJECT_SOURCE_DIR}/cmake/embed.py)
# The --brotli codec of compiled-in pages: the Windows build has no brotli
# decoder library, so its pages are stored brotli streams.
if(WIN32)
  set(TAVO_PAGE_BROTLI stored)
else()
  set(TAVO_PAGE_BROTLI ${TAVO_BROTLI})
endif()
function(tavo_embed_pages out_var)
  cmake_parse_arguments(E "" "DIR;NAMESPACE;NAME;MAX_PAGE_BYTES;MAX_COMPRESSED_TOTAL;SOURCE_DIGESTS" "PAGES;SUBST"
                        ${ARGN})
  if(NOT E_NAME)
    set(E_NAME PAGE_STORE)
  endif()
  set(extra)
  if(E_MAX_PAGE_BYTES)
    list(APPEND extra --max-page-bytes ${E_MAX_PAGE_BYTES})
  endif()
  if(E_MAX_COMPRESSED_TOTAL AND NOT TAVO_PAGE_BROTLI STREQUAL "stored")
    list(APPEND extra --max-compressed-total ${E_MAX_COMPRESSED_TOTAL})
  endif()
  if(E_SOURCE_DIGESTS)
    list(APPEND extra --source-digests ${E_SOURCE_DIGESTS})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_NAMESPACE}_pages.cpp)
  set(deps)
  foreach(p IN LISTS E_PAGES)
    list(APPEND deps ${E_DIR}/${p})
  endforeach()
  set(subst_args)
  foreach(s IN LISTS E_SUBST)
    list(APPEND subst_args --subst ${s})
  endforeach()
  add_custom_command(
    OUTPUT ${out}
    COMMAND Python3::Interpreter ${TAVO_EMBED} --out ${out} --namespace ${E_NAMESPACE} --brotli ${TAVO_PAGE_BROTLI}
            --inline-scripts --pack ${extra} ${subst_args} --pages ${E_NAME} ${E_DIR} ${E_PAGES}
    DEPENDS ${deps} ${TAVO_EMBED}
    COMMENT "Embedding pages of ${E_DIR}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
