# The layers of the program, as docs/ARCHITECTURE.md draws them: every source
# folder with the folders it stands on directly. A folder's sources may include
# headers of their own folder, of the folders it stands on, and of whatever
# those stand on; nothing else of the tree (cmake/CheckLayering.cmake checks
# every include against this table, scripts/check-docs.sh the map's table
# against it). A folder stands only on folders listed above it, so the order
# has no cycle. The files of a folder belong to its longest entry here
# (platform/gui/ is not platform/); tools/ takes every simulator below it.
#
# kq_layer(<folder> [<folder it stands on>...])
set(KQ_LAYER_FOLDERS "")
function(kq_layer folder)
  set(reach ${folder})
  foreach(below ${ARGN})
    if(NOT below IN_LIST KQ_LAYER_FOLDERS)
      message(FATAL_ERROR "layer '${folder}' stands on '${below}', which is not listed above it")
    endif()
    list(APPEND reach ${KQ_LAYER_REACH_${below}})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(KQ_LAYER_USES_${folder} "${ARGN}" PARENT_SCOPE)
  set(KQ_LAYER_REACH_${folder} "${reach}" PARENT_SCOPE)
  set(KQ_LAYER_FOLDERS ${KQ_LAYER_FOLDERS} ${folder} PARENT_SCOPE)
endfunction()

# Engine side: QtCore at most, run and tested without a window.
kq_layer(platform)
kq_layer(core platform)
kq_layer(links core)
kq_layer(engine links)
kq_layer(controls core)
kq_layer(document engine controls)
kq_layer(sequences document)
kq_layer(remote document)
kq_layer(app/core sequences)
kq_layer(tools engine)
# GUI side: Qt Widgets.
kq_layer(platform/gui platform)
kq_layer(core/gui core platform/gui)
kq_layer(controls/gui controls document core/gui)
kq_layer(links/gui links controls/gui)
kq_layer(engine/gui engine links/gui)
kq_layer(views engine/gui controls/gui)
kq_layer(sequences/gui sequences views)
kq_layer(service views)
kq_layer(app app/core remote sequences/gui service)

# The folders whose sources include no Qt Gui, Widgets or PrintSupport header.
set(KQ_ENGINE_SIDE platform core links engine controls document sequences remote app/core tools)
