# Source lists are globbed so that adding a file needs no CMake edit.
function(qv_glob_sources out)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Unity batches of one folder each (a folder with its subfolders: a feature
# under src/pdf, or a top folder under src), at most QV_UNITY_BATCH_SIZE files
# a batch, so that a name in one folder's unnamed namespace never meets
# another folder's: adding a file can only clash within its own folder.
set(QV_UNITY_BATCH_SIZE 16)
function(qv_unity_by_folder target)
  get_target_property(sources ${target} SOURCES)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  foreach(src IN LISTS sources)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(rel MATCHES "^(src/pdf/[^/]+)/")
      set(folder ${CMAKE_MATCH_1})
    elseif(rel MATCHES "^([^/]+/[^/]+)/")
      set(folder ${CMAKE_MATCH_1})
    else()
      get_filename_component(folder ${rel} DIRECTORY)
    endif()
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    if(NOT DEFINED count_${folder})
      set(count_${folder} 0)
    endif()
    math(EXPR batch "${count_${folder}} / ${QV_UNITY_BATCH_SIZE}")
    math(EXPR count_${folder} "${count_${folder}} + 1")
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${folder}_${batch})
  endforeach()
endfunction()

# A library's own include root: a folder in the build that holds a link to
# each of its source folders under its path in src/ (src/pdf/model appears
# as pdf/model), given to the library and, through linking, to what links
# it. So `#include "pdf/model/x.h"` finds the header only where qv_model is
# linked: a library cannot include a layer it does not link.
function(qv_include_root target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(dir IN LISTS ARGN)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/${dir})
    get_filename_component(parent ${root}/${rel} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${rel} AND NOT IS_SYMLINK ${root}/${rel})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${root}/${rel} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
