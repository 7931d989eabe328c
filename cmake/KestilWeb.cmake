# The web page in the native tree: emscripten builds it in a tree of its own (web-tree, as
# the preset web does), every time this tree is built, and the browser test (tests/web)
# serves what it made: web-tree/bin/web.
include(ExternalProject)
find_program(KESTIL_EMXX em++)
find_file(KESTIL_EMSCRIPTEN_TOOLCHAIN Emscripten.cmake
  PATHS /usr/share/emscripten/cmake/Modules/Platform /usr/lib/emscripten/cmake/Modules/Platform NO_DEFAULT_PATH)
if(NOT KESTIL_EMXX OR NOT KESTIL_EMSCRIPTEN_TOOLCHAIN)
  message(FATAL_ERROR "KESTIL_WEB: emscripten not found (em++ and its Emscripten.cmake); "
                      "install it (scripts/install-deps) or configure with -DKESTIL_WEB=OFF")
endif()
set(KESTIL_WEB_TREE ${CMAKE_BINARY_DIR}/web-tree)
set(KESTIL_WEB_PAGE_DIR ${KESTIL_WEB_TREE}/bin/web)
# emscripten's JS optimizer needs Debian's acorn, which a Node from elsewhere does not see.
ExternalProject_Add(kestil_web_tree
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${KESTIL_WEB_TREE}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${KESTIL_EMSCRIPTEN_TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release
             "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DKESTIL_WERROR=${KESTIL_WERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${CMAKE_COMMAND} --build ${KESTIL_WEB_TREE} -j 4
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${KESTIL_WEB_PAGE_DIR}/kestil_web.js)
