# kestil_add_plugin(NAME EFFECT function [DIALOG procedure] [DIALOG_SOURCES files...])
#
# Makes the plug-in NAME.prm, exporting xFilter and nothing else, from the calling folder's
# NAME.cpp (the binding of the engine's effect to the host's records, and the lens dialog's
# table) and NAME.rc, with the engine and the plug-in frame linked in. EFFECT names the
# function that xFilter's execute selector calls. The settings dialog is compiled into the
# plug-in itself: DIALOG names its dialog procedure (SettingsDialogProc, the lens dialog,
# unless given) and DIALOG_SOURCES the files of a dialog of the plug-in's own.
# Every plug-in lands in bin/ beside libhostinfo.so and kestil, and finds the support
# library through $ORIGIN.
#
# The resource compiler turns NAME.rc into NAME.res (the target property KESTIL_RES_FILE
# names it; the target NAME_res makes it, for every target in any folder that reads it). The
# Windows build links those resources; the Linux build embeds the same bytes in the section
# .kestil_resources through the object library NAME_resources, which plugin/resources.h
# reaches in memory.
set(KESTIL_PLUGINS "" CACHE INTERNAL "every plug-in target")
find_program(KESTIL_WINDRES NAMES i686-w64-mingw32-windres windres
  DOC "the resource compiler that turns each plug-in's .rc into its resources")
if(NOT KESTIL_WINDRES)
  message(FATAL_ERROR "i686-w64-mingw32-windres not found: install binutils-mingw-w64-i686 (scripts/install-deps)")
endif()

find_program(KESTIL_PERL NAMES perl REQUIRED DOC "perl, to restore the case of class names in compiled resources")

function(kestil_add_resources name)
  set(rc ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${name}.res)
  # windres runs the C preprocessor of the cross compiler (it sits beside windres).
  # windres stores a control's class name in capitals; the templates carry the trackbar class
  # as "msctls_trackbar32", so its UTF-16 name is put back in lower case (same length, so
  # nothing else in the file moves).
  add_custom_command(OUTPUT ${res}
    COMMAND ${KESTIL_WINDRES} -J rc -O res -i ${rc} -o ${res}
    COMMAND ${KESTIL_PERL} -0777 -pi -e
      "$u = join(qq(\\0), split(//, q(MSCTLS_TRACKBAR32))) . qq(\\0\\0); $l = lc $u; s/\\Q$u\\E/$l/g" ${res}
    DEPENDS ${rc}
    COMMENT "Compiling the resources of ${name}"
    VERBATIM)
  # The .res is read by targets of other folders too (the resource tests): a target of its
  # own makes it, so every generator orders it before them.
  add_custom_target(${name}_res DEPENDS ${res})
  set_target_properties(${name} PROPERTIES KESTIL_RES_FILE ${res})
  add_dependencies(${name} ${name}_res)
  if(WIN32)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}_res.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${KESTIL_WINDRES} -J res -O coff -i ${res} -o ${obj}
      DEPENDS ${res} ${name}_res
      VERBATIM)
    target_sources(${name} PRIVATE ${obj})
  else()
    set(KESTIL_RES_PLUGIN ${name})
    set(KESTIL_RES_FILE ${res})
    set(embed ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/embed_resources.cpp.in ${embed} @ONLY)
    set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${res})
    set_source_files_properties(${res} PROPERTIES HEADER_FILE_ONLY ON)
    add_library(${name}_resources OBJECT ${embed})
    add_dependencies(${name}_resources ${name}_res)
    target_link_libraries(${name} PRIVATE ${name}_resources)
  endif()
endfunction()

function(kestil_add_plugin name)
  cmake_parse_arguments(P "" "EFFECT;DIALOG" "DIALOG_SOURCES" ${ARGN})
  if(NOT P_DIALOG)
    set(P_DIALOG SettingsDialogProc)
  endif()
  if(P_DIALOG STREQUAL "SettingsDialogProc")
    list(APPEND P_DIALOG_SOURCES ${PROJECT_SOURCE_DIR}/plugin/settings_dialog.cpp)
  endif()
  set(rc ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc)
  if(NOT EXISTS ${rc})
    message(FATAL_ERROR "plug-in ${name}: ${rc} is missing")
  endif()

  add_library(${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp
    ${PROJECT_SOURCE_DIR}/plugin/entry.cpp ${PROJECT_SOURCE_DIR}/plugin/setup.cpp
    ${PROJECT_SOURCE_DIR}/plugin/preview.cpp ${P_DIALOG_SOURCES})
  target_compile_definitions(${name} PRIVATE KESTIL_EFFECT=${P_EFFECT} KESTIL_DIALOG_PROC=${P_DIALOG})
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
