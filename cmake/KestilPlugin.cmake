# kestil_add_plugin(NAME EFFECT function SOURCES files...
#                   [DIALOG procedure] [SETTINGS table] [DIALOG_SOURCES files...])
#
# The settings dialog is compiled into the plug-in itself: DIALOG names its dialog procedure
# (SettingsDialogProc, the lens dialog, unless given), SETTINGS the lens dialog's slider table
# (kNameSettings unless given) and DIALOG_SOURCES the files of a dialog of the plug-in's own.
#
# Makes two targets:
#   NAME_effect  a static library of the effect's sources, which tests and tools link directly;
#   NAME         the plug-in NAME.prm, exporting xFilter and nothing else.
# Every plug-in lands in bin/ beside libhostinfo.so and kestil, and finds the support
# library through $ORIGIN.
#
# When the calling folder holds NAME.rc, the resource compiler turns it into NAME.res (the
# target property KESTIL_RES_FILE names it). The Windows build links those resources; the
# Linux build embeds the same bytes in the section .kestil_resources through the object
# library NAME_resources, which frame/resources.h reaches in memory.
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
  set_target_properties(${name} PROPERTIES KESTIL_RES_FILE ${res})
  if(WIN32)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}_res.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${KESTIL_WINDRES} -J res -O coff -i ${res} -o ${obj}
      DEPENDS ${res}
      VERBATIM)
    target_sources(${name} PRIVATE ${obj})
  else()
    set(KESTIL_RES_PLUGIN ${name})
    set(KESTIL_RES_FILE ${res})
    set(embed ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/embed_resources.cpp.in ${embed} @ONLY)
    set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${res})
    set_source_files_properties(${res} PROPERTIES HEADER_FILE_ONLY ON)
    add_library(${name}_resources OBJECT ${embed} ${res})
    target_link_libraries(${name} PRIVATE ${name}_resources)
  endif()
endfunction()

function(kestil_add_plugin name)
  cmake_parse_arguments(P "" "EFFECT;DIALOG;SETTINGS" "SOURCES;DIALOG_SOURCES" ${ARGN})
  if(NOT P_DIALOG)
    set(P_DIALOG SettingsDialogProc)
  endif()
  set(dialog_definitions KESTIL_DIALOG_PROC=${P_DIALOG})
  if(P_DIALOG STREQUAL "SettingsDialogProc")
    if(NOT P_SETTINGS)
      string(SUBSTRING ${name} 0 1 first)
      string(SUBSTRING ${name} 1 -1 rest)
      string(TOUPPER ${first} first)
      set(P_SETTINGS k${first}${rest}Settings)
    endif()
    list(APPEND dialog_definitions KESTIL_SETTINGS=${P_SETTINGS})
    list(APPEND P_DIALOG_SOURCES ${PROJECT_SOURCE_DIR}/frame/settings_dialog.cpp)
  endif()
  add_library(${name}_effect STATIC ${P_SOURCES})
  target_include_directories(${name}_effect PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/lens)
  target_link_libraries(${name}_effect PUBLIC kestil_frame)
  set_target_properties(${name}_effect PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/frame/entry.cpp ${PROJECT_SOURCE_DIR}/frame/setup.cpp
    ${PROJECT_SOURCE_DIR}/frame/preview.cpp ${P_DIALOG_SOURCES})
  target_compile_definitions(${name} PRIVATE KESTIL_EFFECT=${P_EFFECT} ${dialog_definitions})
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".prm"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # A 32-bit PE library: the attach handler, xFilter as its only export (the .def), the
    # host's services by ordinal through kestil_frame, the runtime linked in statically.
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/frame/attach_windows.cpp ${PROJECT_SOURCE_DIR}/cmake/xfilter.def)
    target_link_libraries(${name} PRIVATE ${name}_effect kestil_frame user32 gdi32)
    # Like the Linux build's --no-as-needed: every plug-in imports both services, whether or
    # not its code calls them yet.
    target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,--no-insert-timestamp
      -Wl,--undefined=__imp__hostNewHandle -Wl,--undefined=__imp__hostMainWindow)
  else()
    target_link_libraries(${name} PRIVATE ${name}_effect kestil_frame kestilwinsys "-Wl,--no-as-needed" hostinfo "-Wl,--as-needed")
    set_target_properties(${name} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
    target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/xfilter.map)
    # Under the fuzzer the sanitizer runtime lives in the executable that loads the plug-in,
    # so only there may a plug-in leave symbols undefined.
    if(NOT KESTIL_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
    endif()
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}.rc)
    kestil_add_resources(${name})
  endif()
  set(KESTIL_PLUGINS ${KESTIL_PLUGINS} ${name} CACHE INTERNAL "every plug-in target")
endfunction()
