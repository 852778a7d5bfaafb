# What a cross build for Windows takes from the Debian host, since Debian
# packages neither library for MinGW:
#
# - nlohmann-json is headers only and the same for every target: its headers
#   are linked into the build tree alone, not the host's whole /usr/include
#   (the host's C library headers must not stand in for MinGW's).
# - GoogleTest is compiled for the target from the sources of Debian's
#   `googletest` package.
#
# Both arrive as the targets that find_package() would give.
set(TOLVANE_HOST_INCLUDE /usr/include CACHE PATH "where the host's nlohmann/json.hpp lives")
set(TOLVANE_GTEST_SOURCES /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest package)")

if(NOT EXISTS ${TOLVANE_HOST_INCLUDE}/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${TOLVANE_HOST_INCLUDE} (Debian: nlohmann-json3-dev)")
endif()
set(_tolvane_json_include ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_tolvane_json_include})
file(CREATE_LINK ${TOLVANE_HOST_INCLUDE}/nlohmann ${_tolvane_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_tolvane_json_include})

if(TOLVANE_TESTS)
  if(NOT EXISTS ${TOLVANE_GTEST_SOURCES}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${TOLVANE_GTEST_SOURCES} (Debian: googletest)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TOLVANE_GTEST_SOURCES} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # (It names its targets GTest::gtest and GTest::gtest_main itself.)
endif()
