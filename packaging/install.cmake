# vorlane_install_man_page(<page.N>): installs a manual page, compressed as Debian wants
# (gzip -9n: no name or time stamp, so the package builds the same twice).
include(GNUInstallDirs)
find_program(VORLANE_GZIP gzip REQUIRED)

function(vorlane_install_man_page page)
  get_filename_component(name "${page}" NAME)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${name}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${VORLANE_GZIP}" -9nc "${CMAKE_CURRENT_SOURCE_DIR}/${page}" > "${out}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${page}" VERBATIM)
  string(MAKE_C_IDENTIFIER "man_${name}" target)
  add_custom_target(${target} ALL DEPENDS "${out}")
  install(FILES "${out}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}")
endfunction()
