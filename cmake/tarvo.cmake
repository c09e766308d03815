# Helpers shared by every directory's CMakeLists.txt.
#
# Which build a source belongs to is told by its name, never by a list kept by hand:
#   foo_win.cpp     calls Windows: only in the Windows build
#   foo_posix.cpp   the same interface over POSIX: only in the native build
#   foo.cpp         portable: in both
#   foo_test.cpp    a test of foo; Windows-only when foo is (foo_win.cpp without foo.cpp)
#   foo_win_test.cpp  a test that calls Windows itself
#
# tarvo_library(NAME <sources> DEPS <libs>)
#   One static library per subsystem directory, from the sources this build takes.
# tarvo_test(NAME PURE|WIN SOURCES <files> DEPS <libs> LABELS <labels> [TIMEOUT s])
#   One GoogleTest executable, run by ctest (under Wine in the cross build). The directory name is
#   always a label, so `ctest -L util` runs one subsystem; slow scenarios add the label `slow`.
# tarvo_program(NAME PURE|WIN SOURCES <files> DEPS <libs>)
#   An ordinary executable (a program of the system, or a helper program that tests start).

set(TARVO_WARNINGS -Wall -Wextra)

# Whether a source (or test) of this name belongs to the build being made.
function(tarvo_source_wanted file out)
  if(file MATCHES "_win(_test)?\\.cpp$")
    set(wanted NOT_NATIVE)
  elseif(file MATCHES "_posix(_test)?\\.cpp$")
    set(wanted NATIVE)
  else()
    set(wanted BOTH)
  endif()
  if(wanted STREQUAL "BOTH" OR (wanted STREQUAL "NATIVE" AND TARVO_NATIVE) OR
     (wanted STREQUAL "NOT_NATIVE" AND NOT TARVO_NATIVE))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(tarvo_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "library ${name}: no sources for this build")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARVO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

function(_tarvo_wanted kind out)
  if(TARVO_NATIVE AND kind STREQUAL "WIN")
    set(${out} FALSE PARENT_SCOPE)
  elseif(kind STREQUAL "WIN" OR kind STREQUAL "PURE")
    set(${out} TRUE PARENT_SCOPE)
  else()
    message(FATAL_ERROR "kind must be PURE or WIN, not '${kind}'")
  endif()
endfunction()

function(_tarvo_check_sources)
  foreach(f ${ARGN})
    if(NOT IS_ABSOLUTE ${f})
      set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "${f}: no such source file")
    endif()
  endforeach()
endfunction()

function(tarvo_program name kind)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  _tarvo_wanted(${kind} wanted)
  _tarvo_check_sources(${A_SOURCES})
  if(NOT wanted)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

function(tarvo_test name kind)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  _tarvo_wanted(${kind} wanted)
  _tarvo_check_sources(${A_SOURCES})
  if(NOT wanted)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${TARVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest_main)
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_test(NAME ${dir}.${name} COMMAND ${name})
  set(labels ${dir} ${A_LABELS})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set_tests_properties(${dir}.${name} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  # Slow scenarios burn CPU and measure time: counting each as two processors keeps a parallel
  # ctest from starving them into false failures.
  if("slow" IN_LIST labels)
    set_tests_properties(${dir}.${name} PROPERTIES PROCESSORS 2)
  endif()
endfunction()

# tarvo_directory(LIB <name> [WINDOWS_ONLY] DEPS <libs> WIN_DEPS <libs> TEST_DEPS <libs>
#                 SLOW <tests> NO_AUTO_TEST <tests>)
#   The usual shape of a subsystem directory: every source of this build (see the names above)
#   goes into the library, every test file is its own test executable. WINDOWS_ONLY: the whole
#   directory calls Windows (it is left out of the native build). WIN_DEPS: libraries only the
#   Windows build links (a Windows-only library below the directory's Windows sources). Tests named in SLOW get the
#   label `slow`; tests named in NO_AUTO_TEST are left for the directory to declare itself. A
#   name in SLOW or NO_AUTO_TEST that is no test of the directory is a configure error.
function(tarvo_directory)
  cmake_parse_arguments(A "WINDOWS_ONLY" "LIB" "DEPS;WIN_DEPS;TEST_DEPS;SLOW;NO_AUTO_TEST"
                        ${ARGN})
  if(A_WINDOWS_ONLY AND TARVO_NATIVE)
    return()
  endif()
  file(GLOB all RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(sources)
  set(modules)  # every module of the directory, whatever the build
  set(native_ok) # modules with a portable or a POSIX source
  set(tests)
  foreach(f ${all})
    if(f MATCHES "_test\\.cpp$")
      string(REGEX REPLACE "\\.cpp$" "" t ${f})
      list(APPEND tests ${t})
      continue()
    endif()
    string(REGEX REPLACE "(_win|_posix)?\\.cpp$" "" module ${f})
    list(APPEND modules ${module})
    if(NOT f MATCHES "_win\\.cpp$")
      list(APPEND native_ok ${module})
    endif()
    tarvo_source_wanted(${f} wanted)
    if(wanted)
      list(APPEND sources ${f})
    endif()
  endforeach()
  foreach(t ${A_SLOW} ${A_NO_AUTO_TEST})
    if(NOT t IN_LIST tests)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: ${t}.cpp named but not there")
    endif()
  endforeach()
  set(deps)
  if(NOT TARVO_NATIVE)
    list(APPEND A_DEPS ${A_WIN_DEPS})
  endif()
  foreach(d ${A_DEPS})
    if(d MATCHES "^tarvo_" AND NOT TARGET ${d})
      # A Windows-only library below a portable one: the portable one cannot be native.
      message(FATAL_ERROR "${A_LIB} depends on ${d}, which this build does not have")
    endif()
    list(APPEND deps ${d})
  endforeach()
  tarvo_library(${A_LIB} SOURCES ${sources} DEPS ${deps})
  foreach(tname ${tests})
    if(tname IN_LIST A_NO_AUTO_TEST)
      continue()
    endif()
    set(kind PURE)
    string(REGEX REPLACE "_test$" "" module ${tname})
    if(A_WINDOWS_ONLY OR tname MATCHES "_win_test$" OR
       (module IN_LIST modules AND NOT module IN_LIST native_ok))
      set(kind WIN)
    endif()
    set(labels)
    if(tname IN_LIST A_SLOW)
      set(labels slow)
    endif()
    tarvo_test(${tname} ${kind} SOURCES ${tname}.cpp DEPS ${A_LIB} ${A_TEST_DEPS}
               LABELS ${labels})
  endforeach()
endfunction()
