# Cross-build for Windows x86-64 with mingw-w64's posix thread model (the plain
# x86_64-w64-mingw32-g++ is the win32 model, which has no std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the C and C++ runtimes and winpthread linked in statically, so
# nothing of the toolchain has to be shipped beside it.
# GCC 12's libstdc++.a also defines std::type_info::operator==, which C++23 makes an inline
# function of every object using typeid: both definitions are the same code (GCC bug 110572).
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
# UTF-16 entry points and no <windows.h> min/max macros wherever windows.h is included.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Debian has no mingw builds of SQLite, GoogleTest, fmt or nlohmann json: the first is compiled
# from its amalgamation, the others from Debian's sources and headers; see windows-dependencies.
set(CMAKE_PROJECT_corvane_duzorirod_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/windows-dependencies.cmake)
