# Reads the list of effects (cmake/effects.txt) once for the whole build:
#   KESTIL_EFFECT_NAMES                 every effect's name, in the list's order
#   KESTIL_LENS_NAMES                   the names of those with the lens dialog
#   KESTIL_EFFECT_<name>_TABLE          its EffectTable
#   KESTIL_EFFECT_<name>_RENDER         the plug-in's render function
#   KESTIL_EFFECT_<name>_DIALOG         its dialog kind as written in the list
# and writes engine/effect_list.h under KESTIL_GENERATED_INCLUDE_DIR, the build tree's
# include root, for the C++ side.
set(KESTIL_EFFECT_LIST ${CMAKE_CURRENT_LIST_DIR}/effects.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KESTIL_EFFECT_LIST})
set(KESTIL_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

file(STRINGS ${KESTIL_EFFECT_LIST} lines ENCODING UTF-8)
set(KESTIL_EFFECT_NAMES)
set(KESTIL_LENS_NAMES)
set(xmacro)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "${KESTIL_EFFECT_LIST}: \"${line}\" is not four fields: name, table, render function, dialog")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 table)
  list(GET fields 2 render)
  list(GET fields 3 dialog)
  if(NOT name MATCHES "^[a-z][a-z0-9]*$" OR NOT table MATCHES "^k[A-Za-z0-9]+$" OR NOT render MATCHES "^Render[A-Za-z0-9]+$"
     OR NOT dialog MATCHES "^(lens|lens-fixed-preview|own:[A-Za-z][A-Za-z0-9]*)$")
    message(FATAL_ERROR "${KESTIL_EFFECT_LIST}: \"${line}\" does not read as name, kTable, RenderFunction, dialog kind")
  endif()
  if(name IN_LIST KESTIL_EFFECT_NAMES)
    message(FATAL_ERROR "${KESTIL_EFFECT_LIST}: ${name} is listed twice")
  endif()
  list(APPEND KESTIL_EFFECT_NAMES ${name})
  if(dialog MATCHES "^lens")
    list(APPEND KESTIL_LENS_NAMES ${name})
  endif()
  set(KESTIL_EFFECT_${name}_TABLE ${table})
  set(KESTIL_EFFECT_${name}_RENDER ${render})
  set(KESTIL_EFFECT_${name}_DIALOG ${dialog})
  string(APPEND xmacro " \\\n    X(${name}, ${table}, ${render})")
endforeach()
list(LENGTH KESTIL_EFFECT_NAMES KESTIL_EFFECT_COUNT)
if(KESTIL_EFFECT_COUNT EQUAL 0)
  message(FATAL_ERROR "${KESTIL_EFFECT_LIST} lists no effect")
endif()

set(KESTIL_EFFECT_XMACRO "${xmacro}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/effect_list.h.in ${KESTIL_GENERATED_INCLUDE_DIR}/engine/effect_list.h @ONLY)
