# Runs the layering check, with the real tree's areas, on
# tests/layers/refused/ (a tree that breaks its rules on purpose): it must
# fail, and `out` holds what it said. `breaks` names the fault, for the
# message when it passes.
macro(check_refused_tree breaks)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR}/tests/layers/refused
            -DAREAS_FROM=${SOURCE_DIR}/CMakeLists.txt
            -P ${SOURCE_DIR}/tests/layers/check_layers.cmake
    RESULT_VARIABLE code
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  if(code EQUAL 0)
    message(FATAL_ERROR "the check passed a tree that ${breaks}:\n${out}")
  endif()
endmacro()
