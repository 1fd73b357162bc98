# One folder, one level, one library: vorlane_add_library() in a folder's CMakeLists.txt makes
# that folder's library, named vorlane_<folder>. It exports its own folder's headers only, as
# "<folder>/x.h", through an include root in the build tree that holds just a link to the
# folder; the headers of the folders below it come with the libraries it links. Which folder
# may include which is cmake/layers.cmake's table, which tests/layers holds the tree to.
#
#   vorlane_add_library(SOURCES a.cpp b.cpp [PUBLIC libs...] [PRIVATE libs...] [AUTOMOC])
function(vorlane_add_library)
  cmake_parse_arguments(L "AUTOMOC" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  set(target vorlane_${folder})
  add_library(${target} STATIC ${L_SOURCES})
  set(root "${CMAKE_BINARY_DIR}/include/${folder}")
  if(NOT EXISTS "${root}/${folder}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${root}")
  target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  target_compile_options(${target} PRIVATE ${VORLANE_WARNINGS})
  if(L_AUTOMOC)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
  endif()
endfunction()
