set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# vornacl-host loads the plug-in from where it is itself, by the same path in the build and the
# installed tree: "../lib/libVornAclAgent.so" unless CMAKE_INSTALL_LIBDIR says otherwise.
include(GNUInstallDirs)
cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_LIBDIR BASE_DIRECTORY ${CMAKE_INSTALL_FULL_BINDIR}
           OUTPUT_VARIABLE VORNACL_LIBDIR_FROM_BINDIR)
# "../lib", "../lib/x86_64-linux-gnu", "../lib64": both folders lie in one prefix.
if(NOT VORNACL_LIBDIR_FROM_BINDIR MATCHES "^\\.\\./[^./]")
  message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must lie beside CMAKE_INSTALL_BINDIR, in one prefix")
endif()
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
cmake_path(ABSOLUTE_PATH VORNACL_LIBDIR_FROM_BINDIR BASE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
           NORMALIZE OUTPUT_VARIABLE CMAKE_LIBRARY_OUTPUT_DIRECTORY)
set(VORNACL_PLUGIN_FROM_BINDIR ${VORNACL_LIBDIR_FROM_BINDIR}/libVornAclAgent.so)

# The version header, for every target that links the platform library.
configure_file(${PROJECT_SOURCE_DIR}/include/vornacl/Version.h.in
               ${PROJECT_BINARY_DIR}/include/vornacl/Version.h @ONLY)

# Aggregates are routinely initialised in part. The last two warnings misfire in the optimised
# standard library of g++ 12.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers -Wno-restrict
                    -Wno-maybe-uninitialized -fno-semantic-interposition)
if(VORNACL_WERROR)
  add_compile_options(-Werror)
endif()

find_program(CCACHE ccache)
if(CCACHE)
  # These let checkouts in different folders share their results, precompiled headers included.
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
      CCACHE_INODECACHE=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
endif()

find_program(MOLD mold)
if(MOLD)
  add_link_options(-fuse-ld=mold)
endif()

set(VORNACL_COMMON_HEADERS
    <algorithm> <array> <bit> <compare> <cstring> <deque> <functional> <iterator> <map> <memory>
    <optional> <ostream> <set> <span> <sstream> <stdexcept> <string> <string_view> <utility>
    <vector> <mox/Mox.h> <net/Addresses.h> <net/IntfId.h> <net/VlanId.h> <trace/Log.h>
    <trace/Trace.h> <vorn/Fapmask.h>)

# Gives `target` every source file below the current folder, but for those named after EXCEPT.
function(vornacl_sources target)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cpp)
  if(ARG_EXCEPT)
    list(REMOVE_ITEM sources ${ARG_EXCEPT})
  endif()
  target_sources(${target} PRIVATE ${sources})
  target_precompile_headers(${target} PRIVATE ${VORNACL_COMMON_HEADERS})
endfunction()

# Lets the users of `target` include the current folder's headers as "<folder>/...", without
# opening the rest of the repository to them.
function(vornacl_prefixed_headers target)
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/include)
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()
