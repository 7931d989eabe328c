# Cross-compiling the Windows plug-ins: 32-bit PE libraries from Debian's i686 MinGW-w64
# compilers (g++-mingw-w64-i686). The POSIX-threads flavour is used because the support
# library stand-in keeps its records under a std::mutex; everything is linked statically,
# so no MinGW runtime library has to sit beside the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KESTIL_MINGW_PREFIX i686-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KESTIL_MINGW_PREFIX}-gcc-posix ${KESTIL_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KESTIL_MINGW_PREFIX}-g++-posix ${KESTIL_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KESTIL_MINGW_PREFIX}-windres REQUIRED)
find_program(KESTIL_DLLTOOL NAMES ${KESTIL_MINGW_PREFIX}-dlltool REQUIRED)
find_program(KESTIL_OBJDUMP NAMES ${KESTIL_MINGW_PREFIX}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTIL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes go into each library and program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Windows programs of the build (the test host) run under Wine.
find_program(KESTIL_WINE NAMES wine)
if(KESTIL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTIL_WINE})
endif()
