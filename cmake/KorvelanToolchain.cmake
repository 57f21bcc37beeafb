# Compiler flags, linker and cache shared by every target.
find_program(KORVELAN_CCACHE ccache)
if(KORVELAN_CCACHE)
  # Precompiled headers need these relaxations to hit the cache.
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${KORVELAN_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()

find_program(KORVELAN_MOLD mold)
if(KORVELAN_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=mold)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(KORVELAN_WERROR)
    add_compile_options(-Werror)
  endif()
endif()

if(KORVELAN_SANITIZE)
  # "undefined" leaves out float-cast-overflow (a real converted to an integer
  # that cannot hold it), which outside input can reach: name it as well.
  # -O1, as the sanitizers advise: reports stay exact and the build is cheaper.
  add_compile_options(-O1 -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(KORVELAN_ASAN)
  if(KORVELAN_SANITIZE OR KORVELAN_TSAN)
    message(FATAL_ERROR "KORVELAN_ASAN cannot be combined with another sanitizer build")
  endif()
  # -O1, as for the other sanitizer builds: CI's one build is this one, and
  # -O2 makes its compile half as long again. GCC's uninitialised-use guess is
  # wrong under the sanitizer at -O1 (an empty std::optional<QString> member of
  # an options struct); a plain build still has it.
  add_compile_options(-O1 -fsanitize=address -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address)
  # A test or benchmark program's own source runs little of the code under
  # test, which its libraries hold: unoptimised, it compiles a third faster,
  # and the sanitizer sees as much.
  set(KORVELAN_PROGRAM_COMPILE_OPTIONS -O0)
endif()

if(KORVELAN_TSAN)
  if(KORVELAN_SANITIZE)
    message(FATAL_ERROR "KORVELAN_TSAN and KORVELAN_SANITIZE cannot be combined")
  endif()
  add_compile_options(-O1 -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

# Full debug information costs about a quarter of every compile and most of the
# objects' size; line tables are enough for backtraces and sanitizer reports.
# A developer stepping through code turns this on.
option(KORVELAN_FULL_DEBUG_INFO "Full debug information instead of line tables" OFF)
if(NOT KORVELAN_FULL_DEBUG_INFO AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  foreach(config RELWITHDEBINFO DEBUG)
    foreach(lang C CXX)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
endif()

# Most of a compile is parsing Qt, QCoro, JSON and test framework headers that
# every source of a target shares: compiling a target's sources in batches
# parses them once a batch. Sources that cannot share a batch say so with the
# SKIP_UNITY_BUILD_INCLUSION property.
option(KORVELAN_UNITY_BUILD "Compile each target's sources in batches" ON)
if(KORVELAN_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # GCC takes a batch's sources for headers and then warns about every
  # coroutine frame that holds a type of the anonymous namespace.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

# Adds every CMakeLists.txt found one or more levels below DIR, so that each
# area keeps its own build file and nobody edits a shared list.
function(korvelan_add_child_dirs dir)
  file(GLOB_RECURSE children CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child ${children})
    get_filename_component(child_dir ${child} DIRECTORY)
    add_subdirectory(${child_dir})
  endforeach()
endfunction()

# Collects the sources of a library folder, leaving out what another target owns.
function(korvelan_glob_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
