# plimo_embed_page(TARGET OUTPUT PAGE_DIR ICON [DEPENDS ...]): the custom target TARGET
# generates OUTPUT (a .cpp defining plimo::framework::embedded_files()) from every
# file below PAGE_DIR. Executables that compile OUTPUT depend on TARGET, so that
# parallel builds generate it once.
function(plimo_embed_page target output page_dir icon)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS ${page_dir}/*)
  add_custom_command(OUTPUT ${output}
    COMMAND plimo_embed_assets ${page_dir} ${icon} ${output}
    DEPENDS plimo_embed_assets ${icon} ${page_files} ${E_DEPENDS}
    COMMENT "Embedding the page files of ${page_dir}"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${output})
endfunction()
