# Runs inside ctest (through TEST_INCLUDE_FILES): reads the test functions of one Qt Test class,
# with the rows of their data tables, from the test program itself ("-datatags"), so that each
# function becomes a ctest entry of its own and a class of many slow window tests spreads over
# every core instead of running its functions one after another. A function whose every row
# waits on whole analyses has an entry per row instead. The list is kept beside the program until
# it is rebuilt.
#
#   vexilo_list_qt_test_entries(<out var> <program> <class> <list file> [function by row...])
# sets <out var> to "<entry suffix>|<test function argument>" pairs: "<function>|<function>" for
# each test function, and "<function>/<row>|<function>:<data tag>" for each row of a function
# named by row (the row's name is its tag with every run of characters other than letters and
# digits made one "_", as ctest's cost file takes no blanks). It leaves <out var> empty when the
# program is missing or cannot list its functions; the caller then registers the whole class as
# one entry, which reports the failure when it runs.

include("${CMAKE_CURRENT_LIST_DIR}/TestProgramListing.cmake")

function(vexilo_list_qt_test_entries out_var program test_class list_file)
  set(by_row ${ARGN})
  set(${out_var} "" PARENT_SCOPE)
  vexilo_read_test_listing(listed "${program}" "${list_file}" "${test_class}" -datatags)
  if(NOT listed)
    return()
  endif()

  set(entries "")
  file(STRINGS "${list_file}" lines)
  foreach(line IN LISTS lines)
    # "<class> <function>" for a function without data, "<class> <function> <tag>" for each row.
    if(NOT line MATCHES "^${test_class} ([A-Za-z_][A-Za-z0-9_]*)( (.+))?$")
      continue()
    endif()
    set(function_name "${CMAKE_MATCH_1}")
    set(tag "${CMAKE_MATCH_3}")
    if(function_name MATCHES "^(initTestCase|cleanupTestCase|init|cleanup)$|_data$")
      continue()
    endif()
    # (ctest reads this file without the policies that would allow if(IN_LIST).)
    list(FIND by_row "${function_name}" by_row_index)
    if(NOT by_row_index EQUAL -1 AND NOT tag STREQUAL "")
      string(REGEX REPLACE "[^A-Za-z0-9]+" "_" row "${tag}")
      list(APPEND entries "${function_name}/${row}|${function_name}:${tag}")
    else()
      list(APPEND entries "${function_name}|${function_name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES entries)
  set(${out_var} "${entries}" PARENT_SCOPE)
endfunction()

# Run as a script after the test program links (cmake -DVEXILO_QT_TEST_PROGRAM=... -P), the
# listing happens while the rest of the build goes on, and ctest finds every list made.
if(DEFINED VEXILO_QT_TEST_PROGRAM)
  string(REPLACE "," ";" test_classes "${VEXILO_QT_TEST_CLASSES}")
  foreach(test_class IN LISTS test_classes)
    vexilo_list_qt_test_entries(entries "${VEXILO_QT_TEST_PROGRAM}" "${test_class}"
                                "${VEXILO_QT_TEST_LIST_PREFIX}.${test_class}.entries")
  endforeach()
endif()
