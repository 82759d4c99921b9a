# tl_embed_file(TARGET <t> FILE <file> SYMBOL <name> [DEPENDS <targets...>])
# Links the bytes of a build-time file into <t>; code includes "<name>.h" and calls
# tl::ui::embedded::<name>() for a span of the bytes.
function(tl_embed_file)
  cmake_parse_arguments(E "" "TARGET;FILE;SYMBOL" "DEPENDS" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/tl_embedded)
  set(cpp ${out_dir}/${E_SYMBOL}.cpp)
  set(hdr ${out_dir}/${E_SYMBOL}.h)
  add_custom_command(
    OUTPUT ${cpp} ${hdr}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND tessalune-embed ${E_FILE} ${cpp} ${hdr} ${E_SYMBOL}
    DEPENDS tessalune-embed ${E_FILE} ${E_DEPENDS}
    COMMENT "Embedding ${E_SYMBOL}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${cpp} ${hdr})
  target_include_directories(${E_TARGET} PRIVATE ${out_dir})
endfunction()

# tl_embed_page_archive(TARGET <t> SOURCE_DIR <dir> SYMBOL <name>)
# Packs <dir> with tessalune-pack at build time (again whenever a page changes, is added or removed) and links
# the archive into <t> as tl::ui::embedded::<name>() (header "<name>.h"), ready for tl::ui::PageArchive::open.
function(tl_embed_page_archive)
  cmake_parse_arguments(A "" "TARGET;SOURCE_DIR;SYMBOL" "" ${ARGN})
  get_filename_component(source_dir ${A_SOURCE_DIR} ABSOLUTE)
  file(GLOB_RECURSE pages CONFIGURE_DEPENDS LIST_DIRECTORIES false "${source_dir}/*")
  set(archive ${CMAKE_CURRENT_BINARY_DIR}/tl_embedded/${A_SYMBOL}.sar)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/tl_embedded
    COMMAND tessalune-pack ${source_dir} ${archive}
    DEPENDS tessalune-pack ${pages}
    COMMENT "Packing pages of ${source_dir}"
    VERBATIM)
  tl_embed_file(TARGET ${A_TARGET} FILE ${archive} SYMBOL ${A_SYMBOL})
endfunction()
