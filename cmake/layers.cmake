# The folders' levels: each folder of the program and the folders whose headers it may
# include, lowest level first. A row names only folders of the rows above it, so everything a
# folder includes lies below it and the graph has no circle; a row that names a later (or
# unknown) folder, a folder that is not in the table, or an include the table does not allow,
# fails the check (tests/layers, run by ctest). docs/development.md draws the same table.
#
#   leaves          device, shell
#   the block       config
#   the link        link
#   the gas test    gastest (the procedure, fed with readings and time)
#   the session     workflow (with readings, records and the gas test below it)
#   the workshop    workshop (the benches' records on the shared server, over records)
#   Qt glue         qtloop, the port listing (portlist), our text in Qt's strings (qttext)
#   front ends      app (the window and its dialogs), chart, report, cli
#   apart           sim (the simulator uses no folder of the program)
set(VORLANE_LAYERS
    "device:"
    "shell:"
    "sim:"
    "config:device shell"
    "link:device shell"
    "readings:device shell"
    "gastest:device shell"
    "records:config device shell"
    "workflow:config device gastest link readings records shell"
    "workshop:config device records shell"
    "portlist:link shell"
    "qtloop:link"
    "qttext:"
    "chart:device qttext readings shell"
    "report:config device qttext readings records shell"
    "cli:config device gastest link portlist readings records shell workflow workshop"
    "app:chart config device gastest link portlist qtloop qttext readings records report shell workflow workshop")
# Not program code: they may include any folder.
set(VORLANE_LAYER_EXEMPT bench build cmake docs fuzz packaging scripts tests)

# Checks the table's own order: each row may name only folders of the rows above it. Sets
# out_var to the offending rows, empty when the order holds.
function(vorlane_check_layer_order out_var)
  set(rows "")
  foreach(row ${VORLANE_LAYERS})
    string(REGEX REPLACE ":.*" "" folder "${row}")
    list(APPEND rows ${folder})
  endforeach()
  set(above "")
  set(bad "")
  foreach(row ${VORLANE_LAYERS})
    string(REPLACE ":" ";" fields "${row}")
    list(GET fields 0 folder)
    list(LENGTH fields n)
    if(n GREATER 1)
      list(GET fields 1 deps)
      string(REPLACE " " ";" deps "${deps}")
      foreach(dep ${deps})
        if(dep IN_LIST above)
          continue()
        endif()
        set(where "which comes later in the table")
        if(dep STREQUAL folder)
          set(where "its own row")
        elseif(NOT dep IN_LIST rows)
          set(where "which has no row")
        endif()
        list(APPEND bad "level table: ${folder} names ${dep}, ${where} (a row names only rows above it)")
      endforeach()
    endif()
    list(APPEND above ${folder})
  endforeach()
  set(${out_var} "${bad}" PARENT_SCOPE)
endfunction()

# Checks the table's order, then every #include "folder/..." under root against
# VORLANE_LAYERS; sets out_var to the offending rows and lines ("file: includes folder/..."),
# empty when the table and the tree keep the levels.
function(vorlane_check_layers root out_var)
  vorlane_check_layer_order(bad)
  set(allowed_folders "")
  foreach(row ${VORLANE_LAYERS})
    string(REPLACE ":" ";" fields "${row}")
    list(GET fields 0 folder)
    list(LENGTH fields n)
    set(deps "")
    if(n GREATER 1)
      list(GET fields 1 deps)
      string(REPLACE " " ";" deps "${deps}")
    endif()
    set(allow_${folder} ${folder} ${deps})
    list(APPEND allowed_folders ${folder})
  endforeach()
  file(GLOB entries RELATIVE "${root}" "${root}/*")
  foreach(folder ${entries})
    if(NOT IS_DIRECTORY "${root}/${folder}" OR folder MATCHES "^\\." OR
       folder IN_LIST VORLANE_LAYER_EXEMPT)
      continue()
    endif()
    file(GLOB_RECURSE sources "${root}/${folder}/*.h" "${root}/${folder}/*.cpp")
    if(NOT folder IN_LIST allowed_folders)
      if(sources)
        list(APPEND bad "${folder}/: a folder of code the level table does not name")
      endif()
      continue()
    endif()
    foreach(source ${sources})
      file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" used "${line}")
        if(NOT used IN_LIST allow_${folder})
          file(RELATIVE_PATH rel "${root}" "${source}")
          string(STRIP "${line}" line)
          list(JOIN allow_${folder} ", " allowed)
          list(APPEND bad "${rel}: ${line} (${folder}/ may include ${allowed})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out_var} "${bad}" PARENT_SCOPE)
endfunction()
