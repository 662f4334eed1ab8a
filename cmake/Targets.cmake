# The few functions that the CMakeLists.txt of each folder is written with.

# Names a folder's target after its path: src/net/http is net_http.
function(velmor_target_name result folder)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${folder})
  string(REGEX REPLACE "^src/" "" name ${name})
  string(REPLACE "/" "_" name ${name})
  set(${result} ${name} PARENT_SCOPE)
endfunction()

# The properties of every unit test. Under a sanitizer they take the suppressions that the system
# tests take, which name only libraries of others; options that the caller's environment sets come
# after them, and win.
set(velmor_test_properties TIMEOUT 180)
set(suppressions ${PROJECT_SOURCE_DIR}/tests/support)
if(VELMOR_SANITIZE MATCHES thread)
  list(APPEND velmor_test_properties ENVIRONMENT_MODIFICATION
       "TSAN_OPTIONS=string_prepend:suppressions=${suppressions}/thread-sanitizer.suppressions:")
elseif(VELMOR_SANITIZE MATCHES address)
  list(APPEND velmor_test_properties ENVIRONMENT_MODIFICATION
       "LSAN_OPTIONS=string_prepend:suppressions=${suppressions}/leak-sanitizer.suppressions:")
endif()

# velmor_library([DEPS target...] [LIBS library...] [TEST_DEPS target...])
#
# Makes a static library of the folder's *.cc, and the program test/<name>_test of its *_test.cc.
# DEPS are the project's own targets, LIBS the system libraries that this folder wraps. Fakes and
# fixtures in *_testing.cc become the library <name>_testing, which other folders' tests may name.
function(velmor_library)
  cmake_parse_arguments(arg "" "" "DEPS;LIBS;TEST_DEPS" ${ARGN})
  velmor_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS *.cc)
  set(tests ${sources})
  set(fixtures ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cc$")
  list(FILTER fixtures INCLUDE REGEX "_testing\\.cc$")
  list(FILTER sources EXCLUDE REGEX "_test(ing)?\\.cc$")

  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${arg_DEPS} PRIVATE ${arg_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_DEPS})
  endif()
  if(NOT VELMOR_TESTS)
    return()
  endif()

  set(test_deps ${name} tests_support ${arg_TEST_DEPS})
  if(fixtures)
    add_library(${name}_testing STATIC ${fixtures})
    target_link_libraries(${name}_testing PUBLIC ${test_deps})
    target_compile_options(${name}_testing PRIVATE -O0)
    set(test_deps ${name}_testing)
  endif()
  if(tests)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE ${test_deps} GTest::gmock_main base_allocation)
    # Optimising test bodies would triple their build time and gain nothing.
    target_compile_options(${name}_test PRIVATE -O0)
    set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test)
    gtest_discover_tests(${name}_test TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60 PROPERTIES ${velmor_test_properties})
  endif()
endfunction()

# velmor_embed(function file...)
#
# Compiles files into the folder's library, which declares `EmbeddedFiles function();` in the
# namespace velmor (see base/embedded.h). Each is known by its path as given here. One that the
# source folder lacks is taken from the build folder.
function(velmor_embed function)
  velmor_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  set(index 0)
  foreach(file IN LISTS ARGN)
    get_filename_component(path ${file} ABSOLUTE)
    if(NOT EXISTS ${path})
      set(path ${CMAKE_CURRENT_BINARY_DIR}/${file})
    endif()
    set(symbol velmor_${function}_${index})
    string(APPEND data ".global ${symbol}, ${symbol}_end\n"
                       "${symbol}: .incbin \"${path}\"\n${symbol}_end:\n")
    string(APPEND declarations "extern \"C\" const char ${symbol}[], ${symbol}_end[];\n")
    string(APPEND rows "      {\"${file}\", {${symbol}, ${symbol}_end}},\n")
    list(APPEND paths ${path})
    math(EXPR index "${index} + 1")
  endforeach()

  set(stem ${CMAKE_CURRENT_BINARY_DIR}/${function})
  file(CONFIGURE OUTPUT ${stem}.s CONTENT
       ".section .note.GNU-stack, \"\"\n.section .rodata\n${data}")
  file(CONFIGURE OUTPUT ${stem}.cc CONTENT "#include \"base/embedded.h\"
${declarations}
namespace velmor {
EmbeddedFiles ${function}() {
  static const EmbeddedFile kFiles[] = {\n${rows}  };
  return kFiles;
}
}  // namespace velmor\n")
  set_source_files_properties(${stem}.s PROPERTIES OBJECT_DEPENDS "${paths}")
  target_sources(${name} PRIVATE ${stem}.s ${stem}.cc)
endfunction()

# Every executable takes the allocation functions that charge memory accounts, unless OWN_ALLOCATOR
# is among its dependencies: one that defines operator new itself, to count what it allocates.
function(velmor_executable target source output)
  set(dependencies ${ARGN})
  list(REMOVE_ITEM dependencies OWN_ALLOCATOR)
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${dependencies})
  if(NOT OWN_ALLOCATOR IN_LIST ARGN)
    target_link_libraries(${target} PRIVATE base_allocation)
  endif()
  get_filename_component(name ${source} NAME_WE)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${output})
endfunction()

# velmor_program(name dependency...): name.cc becomes bin/name, a program of the hub.
add_custom_target(all_programs)
function(velmor_program name)
  velmor_executable(${name} ${name}.cc bin ${ARGN})
  add_dependencies(all_programs ${name})
endfunction()

# velmor_test_program(name dependency...): name.cc becomes test/name, which system tests start.
function(velmor_test_program name)
  velmor_executable(${name} ${name}.cc test ${ARGN})
endfunction()

# velmor_benchmark(name dependency...): name.cc becomes bench/name, the target bench_name.
function(velmor_benchmark name)
  velmor_executable(bench_${name} ${name}.cc bench benchmark::benchmark ${ARGN})
endfunction()

# velmor_fuzzer(name dependency...): name.cc becomes fuzz/name, the target fuzz_name.
add_custom_target(all_fuzzers)
function(velmor_fuzzer name)
  if(VELMOR_FUZZ)
    velmor_executable(fuzz_${name} ${name}.cc fuzz -fsanitize=fuzzer ${ARGN})
    add_dependencies(all_fuzzers fuzz_${name})
  endif()
endfunction()
