# Helpers that give every target of ours the same flags and include root.

set(VUMA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(VUMA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12's flow analysis gives false maybe-uninitialized reports on
  # std::variant and std::optional once the sanitizers instrument the code.
  list(APPEND VUMA_WARNINGS -Wno-maybe-uninitialized)
endif()

# vuma_library(NAME SOURCES... [DEPS ...]): one library per folder.
function(vuma_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VUMA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${arg_DEPS})
endfunction()

# vuma_test(NAME SOURCES... [DEPS ...] [LABELS label] [ENVIRONMENT VAR=VALUE]
# [LOCK resource]): a GoogleTest executable whose tests are registered with
# CTest one by one, each run with the given environment variable set, and
# never at the same time as another test holding the same resource. One
# label only: the test discovery passes properties as a flat list.
function(vuma_test name)
  cmake_parse_arguments(arg "" "TIMEOUT;ENVIRONMENT;LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if("e2e" IN_LIST arg_LABELS AND NOT VUMA_BUILD_E2E)
    message(FATAL_ERROR "${name} is an e2e test: declare it inside if(VUMA_BUILD_E2E)")
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VUMA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${arg_TIMEOUT})
  if(arg_LABELS)
    list(APPEND props LABELS "${arg_LABELS}")
  endif()
  # A network lab runs a relay, two routers and its programs: one lab at a
  # time keeps their timing out of each other's way on a small machine.
  if("netns" IN_LIST arg_LABELS)
    set(arg_LOCK netns_lab)
  endif()
  if(arg_LOCK)
    list(APPEND props RESOURCE_LOCK ${arg_LOCK})
  endif()
  if(arg_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
endfunction()

# vuma_bench(NAME SOURCES... [DEPS ...]): a Google Benchmark program.
function(vuma_bench name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VUMA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${arg_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY VUMA_BENCHES ${name})
endfunction()
