# olvane_library(NAME [DEPS dep...] [PRIVATE_DEPS dep...]): a static library of
# every .cpp directly in the calling folder, linked to DEPS for its users and
# to PRIVATE_DEPS for itself. Headers are included from the repository root,
# e.g. #include "core/json/record.h".
function(olvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# olvane_test(NAME LABEL label [LIBS lib...] [SOURCES file...]): one GoogleTest
# executable of every *_test.cpp in the calling folder and the SOURCES given,
# registered with CTest under the label.
function(olvane_test name)
  cmake_parse_arguments(ARG "" "LABEL" "LIBS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  add_executable(${name} ${sources} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    OLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" OLVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} PROPERTIES LABELS ${ARG_LABEL} DISCOVERY_TIMEOUT 60)
  # Labels of the whole build (a sanitizer build adds "sanitize"), applied to
  # the discovered tests after their own file has been read.
  if(OLVANE_TEST_EXTRA_LABELS)
    set(extra ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${extra} "foreach(test \${${name}_TESTS})\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABEL};${OLVANE_TEST_EXTRA_LABELS}\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${extra})
  endif()
endfunction()

# olvane_add_folders([LIBRARIES var PREFIX prefix]): adds every folder of the
# calling one that has a CMakeLists.txt; with LIBRARIES, sets var in the
# caller to their library names, <prefix><folder> each.
function(olvane_add_folders)
  cmake_parse_arguments(ARG "" "LIBRARIES;PREFIX" "" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(libraries "")
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
      get_filename_component(area ${child} NAME)
      list(APPEND libraries ${ARG_PREFIX}${area})
    endif()
  endforeach()
  if(ARG_LIBRARIES)
    set(${ARG_LIBRARIES} ${libraries} PARENT_SCOPE)
  endif()
endfunction()
