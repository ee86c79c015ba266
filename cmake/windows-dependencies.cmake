# Included right after the project's first project() call when cross-building for Windows (see
# mingw-w64-posix.cmake). Provides the targets that find_package() would find on Linux and makes
# those find_package() calls resolve to them through CMake's package redirects folder.
#   SQLite::SQLite3              from the amalgamation in CORVANE_SQLITE_AMALGAMATION_DIR
#                                (scripts/fetch-sqlite-amalgamation puts it there)
#   fmt::fmt                     Debian's headers, header-only
#   nlohmann_json::nlohmann_json Debian's headers
#   GTest::gtest, GTest::gtest_main, GTest::gmock   built from Debian's /usr/src/googletest, with
#                                POSIX regular expressions (windows-posix-regex)
include_guard(GLOBAL)

set(CORVANE_SQLITE_AMALGAMATION_DIR "${CMAKE_SOURCE_DIR}/build/deps/sqlite-amalgamation-3.45.0"
    CACHE PATH "Folder holding sqlite3.c and sqlite3.h")
set(CORVANE_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")

if(NOT EXISTS "${CORVANE_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
  message(FATAL_ERROR "No sqlite3.c in ${CORVANE_SQLITE_AMALGAMATION_DIR}: run "
                      "scripts/fetch-sqlite-amalgamation first")
endif()

# The host's header-only libraries, without the rest of /usr/include (glibc's headers must not
# shadow mingw's).
set(corvane_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(dir nlohmann fmt)
  if(NOT EXISTS ${corvane_host_headers}/${dir})
    file(MAKE_DIRECTORY ${corvane_host_headers})
    file(CREATE_LINK /usr/include/${dir} ${corvane_host_headers}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(corvane_sqlite3 STATIC ${CORVANE_SQLITE_AMALGAMATION_DIR}/sqlite3.c)
target_include_directories(corvane_sqlite3 SYSTEM PUBLIC ${CORVANE_SQLITE_AMALGAMATION_DIR})
target_compile_definitions(corvane_sqlite3 PRIVATE
  SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0)
target_compile_options(corvane_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS corvane_sqlite3)

add_library(corvane_fmt INTERFACE)
target_include_directories(corvane_fmt SYSTEM INTERFACE ${corvane_host_headers})
target_compile_definitions(corvane_fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt ALIAS corvane_fmt)

add_library(corvane_nlohmann_json INTERFACE)
target_include_directories(corvane_nlohmann_json SYSTEM INTERFACE ${corvane_host_headers})
add_library(nlohmann_json::nlohmann_json ALIAS corvane_nlohmann_json)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
add_subdirectory(${CORVANE_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest's POSIX regular expressions (as on Linux) through a <regex.h> of our own: the
# matchers' patterns then mean the same on both systems. The setting changes GoogleTest's classes,
# so every library and test program sees it.
add_library(corvane_posix_regex STATIC ${CMAKE_CURRENT_LIST_DIR}/windows-posix-regex/regex.cpp)
target_include_directories(corvane_posix_regex SYSTEM PUBLIC
                           ${CMAKE_CURRENT_LIST_DIR}/windows-posix-regex)
target_compile_definitions(corvane_posix_regex PUBLIC GTEST_HAS_POSIX_RE=1)
foreach(lib gtest gtest_main gmock gmock_main)
  target_link_libraries(${lib} PUBLIC corvane_posix_regex)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

file(STRINGS ${CORVANE_SQLITE_AMALGAMATION_DIR}/sqlite3.h corvane_sqlite_version_line
     REGEX "^#define SQLITE_VERSION +\"")
string(REGEX MATCH "[0-9.]+" corvane_sqlite_version "${corvane_sqlite_version_line}")
foreach(entry SQLite3:${corvane_sqlite_version} fmt:9.1.0 nlohmann_json:3.11.2 GTest:1.12.1)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 package)
  list(GET entry 1 version)
  string(TOLOWER ${package} lower)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config.cmake
       "# Provided by cmake/windows-dependencies.cmake\nset(${package}_FOUND TRUE)\n")
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${lower}-config-version.cmake
       "set(PACKAGE_VERSION ${version})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
endforeach()
