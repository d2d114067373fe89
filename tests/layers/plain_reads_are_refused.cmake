# The layering check, with the real tree's areas, refuses each plain read of
# tests/layers/plain_reads/ and lets the write and the archive's own call be.
# Run: cmake -DSOURCE_DIR=<repo> -P plain_reads_are_refused.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR}/tests/layers/plain_reads
          -DAREAS_FROM=${SOURCE_DIR}/CMakeLists.txt
          -P ${SOURCE_DIR}/tests/layers/check_layers.cmake
  RESULT_VARIABLE code
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(code EQUAL 0)
  message(FATAL_ERROR "the check passed a tree that reads past platform/:\n${out}")
endif()
set(prefix "src/sessions/reads.cpp opens a file")
foreach(expected
    "${prefix} past platform::open_regular_file: std::ifstream in(path, std::ios::binary)"
    "${prefix} past platform::open_regular_file: std::fstream both(path)"
    "${prefix} past platform::open_regular_file: const int fd = ::open(path, 0)"
    "${prefix} past platform::open_regular_file: FILE* f = fopen(path, \"rb\")"
    "${prefix} to read past platform::open_regular_file: FileHandle::open(path, {.follow_links = false})")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line \"${expected}\" in:\n${out}")
  endif()
endforeach()
foreach(kept ".write = true" "zip_fopen_index")
  string(FIND "${out}" "${kept}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "\"${kept}\" refused:\n${out}")
  endif()
endforeach()
