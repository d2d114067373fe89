# The layering check, with the real tree's areas, refuses each plain read and
# write of tests/layers/refused/src/sessions/ and lets platform's opens and
# the archive's own call be.
# Run: cmake -DSOURCE_DIR=<repo> -P plain_reads_are_refused.cmake
include(${CMAKE_CURRENT_LIST_DIR}/check_refused_tree.cmake)
check_refused_tree("opens files past platform/")
set(reads "src/sessions/reads.cpp opens a file")
set(writes "src/sessions/writes.cpp opens a file")
set(to_write "to write past platform::open_regular_file_to_write")
foreach(expected
    "${reads} past platform::open_regular_file: std::ifstream in(path, std::ios::binary)"
    "${reads} past platform::open_regular_file: std::fstream both(path)"
    "${reads} past platform::open_regular_file: const int fd = ::open(path, 0)"
    "${reads} past platform::open_regular_file: FILE* f = fopen(path, \"rb\")"
    "${reads} to read past platform::open_regular_file: FileHandle::open(path, {.follow_links = false})"
    "${writes} ${to_write}: std::ofstream out(path, std::ios::binary)"
    "${writes} ${to_write}: std::wofstream wide(path)"
    "${writes} past platform::open_regular_file: FILE* f = fopen(path, \"ab\")"
    "${writes} ${to_write}: const int fd = creat(path, 0600)"
    "${writes} ${to_write}: FileHandle::open(path, {.write = true, .append = true})")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line \"${expected}\" in:\n${out}")
  endif()
endforeach()
foreach(kept "open_regular_file_to_write(path" "zip_fopen_index")
  string(FIND "${out}" "${kept}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "\"${kept}\" refused:\n${out}")
  endif()
endforeach()
