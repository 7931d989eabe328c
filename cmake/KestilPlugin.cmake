# kestil_add_plugin(NAME EFFECT function SOURCES files...)
#
# Makes two targets:
#   NAME_effect  a static library of the effect's sources, which tests and tools link directly;
#   NAME         the plug-in NAME.prm, exporting xFilter and nothing else.
# Every plug-in lands in bin/ beside libhostinfo.so and kestil, and finds the support
# library through $ORIGIN.
set(KESTIL_PLUGINS "" CACHE INTERNAL "every plug-in target")

function(kestil_add_plugin name)
  cmake_parse_arguments(P "" "EFFECT" "SOURCES" ${ARGN})
  add_library(${name}_effect STATIC ${P_SOURCES})
  target_include_directories(${name}_effect PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/lens)
  target_link_libraries(${name}_effect PUBLIC kestil_frame)
  set_target_properties(${name}_effect PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

  add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/frame/entry.cpp)
  target_compile_definitions(${name} PRIVATE KESTIL_EFFECT=${P_EFFECT})
  target_link_libraries(${name} PRIVATE ${name}_effect kestil_frame "-Wl,--no-as-needed" hostinfo "-Wl,--as-needed")
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".prm"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  if(NOT WIN32)
    target_link_options(${name} PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/xfilter.map)
    # Under the fuzzer the sanitizer runtime lives in the executable that loads the plug-in,
    # so only there may a plug-in leave symbols undefined.
    if(NOT KESTIL_FUZZ)
      target_link_options(${name} PRIVATE -Wl,--no-undefined -Wl,-z,defs)
    endif()
  endif()
  set(KESTIL_PLUGINS ${KESTIL_PLUGINS} ${name} CACHE INTERNAL "every plug-in target")
endfunction()
