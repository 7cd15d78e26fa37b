# plimo_library(NAME SOURCES file... [USES target...] [USES_PRIVATELY target...])
# The library of one folder of src/. Its headers are included as "<folder>/<file>.hpp"
# (the folder relative to src/), and only by the library itself and by targets that
# link it: its public include directory holds links to its own folder's headers and
# nothing else, so an include of a library that is not linked fails to compile.
# USES are the libraries its headers need; USES_PRIVATELY those only its sources need.
function(plimo_library name)
  cmake_parse_arguments(L "" "" "SOURCES;USES;USES_PRIVATELY" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  # Rebuilt at each configure, so a removed header is gone from here too.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  foreach(header IN LISTS headers)
    get_filename_component(file_name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${folder}/${file_name} SYMBOLIC)
  endforeach()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_USES} PRIVATE ${L_USES_PRIVATELY} plimo_warnings)
endfunction()
