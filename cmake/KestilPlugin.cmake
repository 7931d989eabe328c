# kestil_add_plugin(NAME)
#
# Makes the plug-in NAME.prm, exporting xFilter and nothing else, for the effect NAME of the
# list of effects (cmake/effects.txt, read by KestilEffects.cmake): the entry point and the
# binding of the effect's table to the host's records (plugin/entry.cpp, compiled with the
# table and the render function the list names), the setup path, the settings dialog the list
# names and plugins/NAME/NAME.rc, with the engine and the plug-in frame linked in. The lens
# dialog (SettingsDialogProc) is shared; a dialog of the plug-in's own is
# plugins/NAME/NAME_dialog.cpp. Every plug-in lands in bin/ beside libhostinfo.so and kestil,
# and finds the support library through $ORIGIN.
#
# The resource compiler turns NAME.rc into NAME.res (the target property KESTIL_RES_FILE
# names it; the target NAME_res makes it, for every target in any folder that reads it). The
# "TEXT" and "FLTD" resources come from the effect's table: the build writes them into
# NAME_table.rch (kestil_rcblocks), which NAME.rc includes. The Windows build links those
# resources; the Linux build embeds the same bytes in the section .kestil_resources through
# the object library NAME_resources, which plugin/resources.h reaches in memory.
set(KESTIL_PLUGINS "" CACHE INTERNAL "every plug-in target")
find_program(KESTIL_WINDRES NAMES i686-w64-mingw32-windres windres
  DOC "the resource compiler that turns each plug-in's .rc into its resources")
if(NOT KESTIL_WINDRES)
  message(FATAL_ERROR "i686-w64-mingw32-windres not found: install binutils-mingw-w64-i686 (scripts/install-deps)")
endif()

find_program(KESTIL_PERL NAMES perl REQUIRED DOC "perl, to restore the case of class names in compiled resources")

# NAME_table.rch, the resources of plug-in NAME that its effect's table decides, made by
# kestil_rcblocks (KESTIL_RCBLOCKS, set where the plug-ins are added).
function(kestil_rcblocks_command name out)
  get_filename_component(folder ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${KESTIL_RCBLOCKS} ${name} ${out}
    DEPENDS ${KESTIL_RCBLOCKS_DEPENDS}
    COMMENT "Writing the table's resources of ${name}"
    VERBATIM)
endfunction()

function(kestil_add_resources name)
  set(rc ${PROJECT_SOURCE_DIR}/plugins/${name}/${name}.rc)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(res ${out}/${name}.res)
  # Made under the build tree's include root, so the .rc names it from the top of the tree.
  set(blocks ${CMAKE_BINARY_DIR}/include/plugins/${name}/${name}_table.rch)
  kestil_rcblocks_command(${name} ${blocks})
  # windres runs the C preprocessor of the cross compiler (it sits beside windres).
  # windres stores a control's class name in capitals; the templates carry the trackbar class
  # as "msctls_trackbar32", so its UTF-16 name is put back in lower case (same length, so
  # nothing else in the file moves).
  add_custom_command(OUTPUT ${res}
    COMMAND ${KESTIL_WINDRES} -J rc -O res -I ${CMAKE_BINARY_DIR}/include -i ${rc} -o ${res}
    COMMAND ${KESTIL_PERL} -0777 -pi -e
      "$u = join(qq(\\0), split(//, q(MSCTLS_TRACKBAR32))) . qq(\\0\\0); $l = lc $u; s/\\Q$u\\E/$l/g" ${res}
    DEPENDS ${rc} ${blocks}
    COMMENT "Compiling the resources of ${name}"
    VERBATIM)
  # The .res is read by targets of other folders too (the resource tests): a target of its
  # own makes it, so every generator orders it before them.
  add_custom_target(${name}_res DEPENDS ${res})
  set_target_properties(${name} PROPERTIES KESTIL_RES_FILE ${res})
  add_dependencies(${name} ${name}_res)
  if(WIN32)
    set(obj ${out}/${name}_res.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${KESTIL_WINDRES} -J res -O coff -i ${res} -o ${obj}
      DEPENDS ${res} ${name}_res
      VERBATIM)
    target_sources(${name} PRIVATE ${obj})
  else()
    set(KESTIL_RES_PLUGIN ${name})
    set(KESTIL_RES_FILE ${res})
    set(embed ${out}/${name}_resources.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/embed_resources.cpp.in ${embed} @ONLY)
    set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${res})
    set_source_files_properties(${res} PROPERTIES HEADER_FILE_ONLY ON)
    add_library(${name}_resources OBJECT ${embed})
    add_dependencies(${name}_resources ${name}_res)
    target_link_libraries(${name} PRIVATE ${name}_resources)
  endif()
endfunction()

function(kestil_add_plugin name)
  if(NOT name IN_LIST KESTIL_EFFECT_NAMES)
    message(FATAL_ERROR "plug-in ${name}: not in the list of effects (${KESTIL_EFFECT_LIST})")
  endif()
  set(dir ${PROJECT_SOURCE_DIR}/plugins/${name})
  set(table ${KESTIL_EFFECT_${name}_TABLE})
  set(dialog ${KESTIL_EFFECT_${name}_DIALOG})
  set(fixed_preview 0)
  if(dialog STREQUAL "lens-fixed-preview")
    set(fixed_preview 1)
  endif()
  if(dialog MATCHES "^own:(.*)$")
    set(procedure ${CMAKE_MATCH_1})
    set(dialog_sources ${dir}/${name}_dialog.cpp)
  else()
    set(procedure SettingsDialogProc)
    set(dialog_sources ${PROJECT_SOURCE_DIR}/plugin/settings_dialog.cpp)
  endif()
  foreach(file ${dir}/${name}.rc ${dialog_sources})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "plug-in ${name}: ${file} is missing")
    endif()
  endforeach()

  add_library(${name} MODULE
    ${PROJECT_SOURCE_DIR}/plugin/entry.cpp ${PROJECT_SOURCE_DIR}/plugin/setup.cpp
    ${PROJECT_SOURCE_DIR}/plugin/preview.cpp ${dialog_sources})
  target_compile_definitions(${name} PRIVATE KESTIL_EFFECT=${KESTIL_EFFECT_${name}_RENDER} KESTIL_TABLE=${table}
    KESTIL_DIALOG_PROC=${procedure} KESTIL_FIXED_PREVIEW=${fixed_preview})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".prm"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # A 32-bit PE library: the attach handler, xFilter as its only export (the .def), the
    # host's services by ordinal through kestil_plugin, the runtime linked in statically.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/plugin/attach_windows.cpp ${PROJECT_SOURCE_DIR}/cmake/xfilter.def)
    target_link_libraries(${name} PRIVATE kestil_engine kestil_plugin user32 gdi32)
    # Like the Linux build's --no-as-needed: every plug-in imports both services, whether or
    # not its code calls them yet.
    target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--no-insert-timestamp
      -Wl,--undefined=__imp__hostNewHandle -Wl,--undefined=__imp__hostMainWindow)
  else()
    target_link_libraries(${name} PRIVATE kestil_engine kestil_plugin kestilwinsys "-Wl,--no-as-needed" hostinfo "-Wl,--as-needed")
    set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
    # Installed beside libhostinfo.so and libkestilwinsys.so, in kestil's plug-in folder.
    install(TARGETS ${name} LIBRARY DESTINATION ${KESTIL_INSTALL_LIBDIR})
    target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/xfilter.map)
    # Under the fuzzer the sanitizer runtime lives in the executable that loads the plug-in,
    # so only there may a plug-in leave symbols undefined.
    if(NOT KESTIL_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
    endif()
  endif()
  kestil_add_resources(${name})
  set(KESTIL_PLUGINS ${KESTIL_PLUGINS} ${name} CACHE INTERNAL "every plug-in target")
endfunction()
