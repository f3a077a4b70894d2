# tavo_embed_pages(<out-var> DIR <folder> NAMESPACE <ns> PAGES <a.html>...
#                  [NAME <symbol>] [SUBST KEY=VALUE...])
# Generates a C++ source defining `const shell::PageTable <ns>::<symbol>` from
# the pages, each with its one inline script admitted by its hash, re-run
# whenever a page or a substitution changes.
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
  cmake_parse_arguments(E "" "DIR;NAMESPACE;NAME" "PAGES;SUBST" ${ARGN})
  if(NOT E_NAME)
    set(E_NAME PAGE_STORE)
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
            --inline-scripts ${subst_args} --pages ${E_NAME} ${E_DIR} ${E_PAGES}
    DEPENDS ${deps} ${TAVO_EMBED}
    COMMENT "Embedding pages of ${E_DIR}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
