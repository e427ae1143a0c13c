# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (the POSIX thread model, which
# std::thread and the rest of the C++ library need). Used by tools/build-windows.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELDRAN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER ${KELDRAN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_C_COMPILER ${KELDRAN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_RC_COMPILER ${KELDRAN_MINGW_TRIPLET}-windres)

# Libraries and packages come from the cross sysroot and from the prefixes the build names
# (GoogleTest built for this target); programs to run during the build come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KELDRAN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is one static file: no compiler run-time DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
