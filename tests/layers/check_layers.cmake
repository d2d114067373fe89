# The layering as a table: which area may link or include which. An area
# uses only the areas its row names (besides its own files), every named area
# comes before it in LH_AREAS (the top CMakeLists.txt), and no area includes
# another area's internal/ headers. Run: cmake -DSOURCE_DIR=<repo> -P check_layers.cmake
#
# Tool areas (claude codex gemini grok opencode claude_desktop) use only the
# shared layers; claude also uses claude_proxy (it routes through the proxy's
# types and state). The features that act on every tool (deep links, provider
# checks; the plain-key migration lives in profiles) reach the tools only
# through the descriptors they are handed, so they use no tool area.
cmake_minimum_required(VERSION 3.25)

# Only platform/ talks to the OS: its headers (POSIX and Linux, sockets,
# threads) are included nowhere else, but in the files named here with why
# (none today).
set(OS_HEADERS "unistd|fcntl|dirent|poll|sched|signal|spawn|pthread|malloc|dlfcn|netdb|pwd|grp|termios|syslog|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|linux/[a-z_]+")
set(OS_HEADER_EXCEPTIONS)

# Every file the program reads is opened by platform's non-blocking
# regular-file open (open_regular_file, read_regular_file and the readers on
# them: foundation::read_file, MappedFile::open), and every file it writes in
# place by its twin for writing (open_regular_file_to_write) or through the
# temporary name of the atomic write, so a FIFO or a device in a file's place
# is refused at once. Outside platform/ no stream, C file or descriptor is
# opened, and no FileHandle::open is called.
set(PLAIN_READS "std::(w?i?fstream|basic_i?fstream)|(^|[^A-Za-z0-9_])::(open|open64|openat)[ \t]*\\(|(^|[^A-Za-z0-9_:])(std::)?(fopen|freopen|fdopen)[ \t]*\\(")
set(PLAIN_WRITES "std::(w?ofstream|basic_ofstream)|(^|[^A-Za-z0-9_:])(::)?creat[ \t]*\\(")

# Libraries are used through their public faces, whatever version is
# installed: no source names a library's detail namespace or branches on its
# version, but in the files named here with why (none today).
set(LIBRARY_INTERNALS "(^|[^A-Za-z0-9_:])(nlohmann|boost|asio|beast)(::[A-Za-z0-9_]+)*::detail([^A-Za-z0-9_]|$)")
set(LIBRARY_VERSIONS "(^|[^A-Za-z0-9_])(BOOST_VERSION|BOOST_ASIO_VERSION|BOOST_BEAST_VERSION|LIBCURL_VERSION_NUM|CURL_AT_LEAST_VERSION|NLOHMANN_JSON_VERSION_[A-Z]+|OPENSSL_VERSION_NUMBER)([^A-Za-z0-9_]|$)")
set(LIBRARY_INTERNALS_EXCEPTIONS)

set(ALLOWED_EDGES
  "platform:"
  "foundation: platform"
  "net: foundation platform"
  "profiles: foundation platform"
  "claude_proxy: net foundation platform"
  "claude: claude_proxy profiles foundation platform"
  "codex: profiles foundation platform"
  "gemini: profiles foundation platform"
  "grok: profiles foundation platform"
  "opencode: profiles foundation platform"
  "claude_desktop: profiles foundation platform"
  "provider_checks: profiles net foundation platform"
  # The one MCP list is kept in the tools' own files (Codex's config.toml,
  # the Gemini CLI's settings.json) under their writers' locks.
  "mcp: codex gemini net foundation platform"
  "deeplink: profiles foundation platform"
  "skills: net foundation platform"
  # The image-skill block of Codex's AGENTS.md; backups before a write.
  "prompts: codex profiles foundation platform"
  "usage_stats: foundation platform"
  "codex_toolbox: codex profiles net foundation platform"
  "sessions: codex_toolbox usage_stats foundation platform"
  "smart_control: codex_toolbox net foundation platform"
  "mobile: smart_control codex_toolbox net foundation platform"
  "channels: mobile codex_toolbox net foundation platform"
  "updates: net foundation platform"
  "commands: channels mobile smart_control sessions codex_toolbox usage_stats prompts skills deeplink mcp provider_checks claude_desktop opencode grok gemini codex claude claude_proxy profiles updates net foundation platform"
  "shell: commands updates channels mobile smart_control codex_toolbox skills deeplink claude_desktop opencode grok gemini codex claude claude_proxy profiles net foundation platform"
)

# The areas, from the tree's top CMakeLists.txt or the one AREAS_FROM names (a
# test tree checked against the real tree's areas).
if(NOT AREAS_FROM)
  set(AREAS_FROM "${SOURCE_DIR}/CMakeLists.txt")
endif()
file(READ "${AREAS_FROM}" top)
string(REGEX MATCH "set\\(LH_AREAS([^)]*)\\)" _ "${top}")
string(REGEX REPLACE "[ \t\r\n]+" ";" areas "${CMAKE_MATCH_1}")
list(FILTER areas EXCLUDE REGEX "^$")

set(problems "")
set(rows "")
foreach(row IN LISTS ALLOWED_EDGES)
  string(REGEX MATCH "^([a-z_]+):(.*)$" _ "${row}")
  set(area "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" uses)
  string(REGEX REPLACE "[ \t]+" ";" uses "${uses}")
  list(APPEND rows "${area}")
  set(allowed_${area} "${uses}")
  list(FIND areas "${area}" _a)
  if(_a LESS 0)
    list(APPEND problems "the table names ${area}, which is no area in LH_AREAS")
    continue()
  endif()
  foreach(other IN LISTS uses)
    list(FIND areas "${other}" _o)
    if(_o LESS 0)
      list(APPEND problems "the row of ${area} names ${other}, which is no area in LH_AREAS")
    elseif(NOT _o LESS _a)
      list(APPEND problems "the row of ${area} names ${other}, which does not come before it in LH_AREAS")
    endif()
  endforeach()
endforeach()

macro(check_use area other what)
  if(NOT other STREQUAL area AND other IN_LIST areas AND NOT other IN_LIST allowed_${area})
    list(APPEND problems "${area} ${what} ${other}, which its row does not allow")
  endif()
endmacro()

foreach(area IN LISTS areas)
  set(dir "${SOURCE_DIR}/src/${area}")
  if(NOT EXISTS "${dir}/CMakeLists.txt")
    continue()
  endif()
  if(NOT area IN_LIST rows)
    list(APPEND problems "${area} has no row in the table")
    continue()
  endif()
  file(READ "${dir}/CMakeLists.txt" cm)
  string(REGEX MATCHALL "target_link_libraries\\(lh_${area}[^)]*\\)" links "${cm}")
  string(REGEX MATCHALL "lh_[a-z_]+" libs "${links}")
  foreach(lib IN LISTS libs)
    string(REGEX REPLACE "^lh_" "" other "${lib}")
    # An area's own second library (lh_shell_window) is part of the area.
    if(other MATCHES "^${area}_" AND NOT other IN_LIST areas)
      continue()
    endif()
    if(NOT other STREQUAL area AND NOT other IN_LIST areas)
      list(APPEND problems "${area} links ${lib}, which is no area in LH_AREAS")
    endif()
    check_use("${area}" "${other}" "links")
  endforeach()
  file(GLOB_RECURSE sources "${dir}/*.h" "${dir}/*.cpp")
  foreach(src IN LISTS sources)
    if(NOT area STREQUAL "platform")
      file(STRINGS "${src}" os_includes REGEX "^[ \t]*#[ \t]*include[ \t]*<(${OS_HEADERS})\\.h>")
      file(RELATIVE_PATH rel "${SOURCE_DIR}" "${src}")
      if(os_includes AND NOT rel IN_LIST OS_HEADER_EXCEPTIONS)
        string(REGEX REPLACE "[ \t]*#[ \t]*include[ \t]*" "" os_names "${os_includes}")
        list(JOIN os_names " " os_names)
        list(APPEND problems "${rel} includes ${os_names}: the OS is reached through platform/")
      endif()
      # A line's ";" splits it in two here: the piece with the call is named.
      foreach(kind IN ITEMS READS WRITES)
        if(kind STREQUAL READS)
          set(past "opens a file past platform::open_regular_file")
        else()
          set(past "opens a file to write past platform::open_regular_file_to_write")
        endif()
        file(STRINGS "${src}" plain_opens REGEX "${PLAIN_${kind}}")
        foreach(line IN LISTS plain_opens)
          string(STRIP "${line}" line)
          if(line MATCHES "${PLAIN_${kind}}")
            list(APPEND problems "${rel} ${past}: ${line}")
          endif()
        endforeach()
      endforeach()
      file(READ "${src}" text)
      string(REGEX MATCHALL "FileHandle::open\\([^;]*" handle_opens "${text}")
      foreach(call IN LISTS handle_opens)
        string(REGEX REPLACE "[ \t\r\n]+" " " call "${call}")
        if(call MATCHES "\\.write = true")
          list(APPEND problems
               "${rel} opens a file to write past platform::open_regular_file_to_write: ${call}")
        else()
          list(APPEND problems "${rel} opens a file to read past platform::open_regular_file: ${call}")
        endif()
      endforeach()
    endif()
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${src}")
    if(NOT rel IN_LIST LIBRARY_INTERNALS_EXCEPTIONS)
      file(STRINGS "${src}" internal_uses REGEX "${LIBRARY_INTERNALS}|${LIBRARY_VERSIONS}")
      # A line's ";" splits it in two here: the piece with the name is named.
      foreach(line IN LISTS internal_uses)
        string(STRIP "${line}" line)
        if(line MATCHES "${LIBRARY_INTERNALS}")
          list(APPEND problems "${rel} names a library's detail namespace: ${line}")
        elseif(line MATCHES "${LIBRARY_VERSIONS}")
          list(APPEND problems "${rel} branches on a library's version: ${line}")
        endif()
      endforeach()
    endif()
    file(STRINGS "${src}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"([a-z_]+)/([^\"]*)\"" _ "${line}")
      set(other "${CMAKE_MATCH_1}")
      set(path "${CMAKE_MATCH_2}")
      check_use("${area}" "${other}" "includes (${rel})")
      if(NOT other STREQUAL area AND path MATCHES "(^|/)internal/")
        list(APPEND problems "${rel} includes ${other}/${path}, inside another area")
      endif()
    endforeach()
  endforeach()
endforeach()

# The chat channel rooms (src/channels/<room>/) share their area's connector
# runtime and internal/ headers, and never include one another.
file(GLOB channel_rooms LIST_DIRECTORIES true "${SOURCE_DIR}/src/channels/*")
foreach(room_dir IN LISTS channel_rooms)
  get_filename_component(room "${room_dir}" NAME)
  if(NOT IS_DIRECTORY "${room_dir}" OR room STREQUAL "internal")
    continue()
  endif()
  file(GLOB room_sources "${room_dir}/*.h" "${room_dir}/*.cpp")
  foreach(src IN LISTS room_sources)
    file(STRINGS "${src}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"channels/[a-z_]+/")
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${src}")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"channels/([a-z_]+)/" _ "${line}")
      if(NOT CMAKE_MATCH_1 STREQUAL room AND NOT CMAKE_MATCH_1 STREQUAL "internal")
        list(APPEND problems "${rel} includes channels/${CMAKE_MATCH_1}/, another channel's room")
      endif()
    endforeach()
  endforeach()
endforeach()

# Faces stay thin: a header declares what it only names, so a command's or a
# host's face does not pull in the services behind it, and a change to a
# service's header rebuilds only the files that use it. Each row: a header
# and the most project headers it may reach (through its includes and
# theirs).
set(FACE_HEADER_LIMITS
  "commands/app_handle.h 9"
  "commands/app_services.h 8"
  "shell/page_host.h 6"
  "commands/grok_commands.h 25"
)
# Each row: a header and the most src/ .cpp files that may reach it.
set(HEADER_REACH_LIMITS
  "codex_toolbox/state.h 36"
  "mobile/registry.h 18"
)

file(GLOB_RECURSE project_files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h"
     "${SOURCE_DIR}/src/*.cpp")
foreach(f IN LISTS project_files)
  file(STRINGS "${SOURCE_DIR}/src/${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(inc_${f} "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
    if(EXISTS "${SOURCE_DIR}/src/${CMAKE_MATCH_1}")
      list(APPEND inc_${f} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

foreach(row IN LISTS FACE_HEADER_LIMITS)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 header)
  list(GET row 1 limit)
  set(seen "")
  set(todo ${inc_${header}})
  while(todo)
    list(POP_FRONT todo h)
    if(NOT h IN_LIST seen AND NOT h STREQUAL header)
      list(APPEND seen "${h}")
      list(APPEND todo ${inc_${h}})
    endif()
  endwhile()
  list(LENGTH seen count)
  if(count GREATER limit)
    list(SORT seen)
    list(JOIN seen " " seen)
    list(APPEND problems "${header} reaches ${count} project headers (at most ${limit}): ${seen}")
  endif()
endforeach()

foreach(row IN LISTS HEADER_REACH_LIMITS)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 header)
  list(GET row 1 limit)
  foreach(f IN LISTS project_files)
    set(reaches_${f} FALSE)
  endforeach()
  set(reaches_${header} TRUE)
  set(grew TRUE)
  while(grew)
    set(grew FALSE)
    foreach(f IN LISTS project_files)
      if(NOT reaches_${f})
        foreach(i IN LISTS inc_${f})
          if(reaches_${i})
            set(reaches_${f} TRUE)
            set(grew TRUE)
            break()
          endif()
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(reached "")
  foreach(f IN LISTS project_files)
    if(reaches_${f} AND f MATCHES "\\.cpp$")
      list(APPEND reached "${f}")
    endif()
  endforeach()
  list(LENGTH reached count)
  if(count GREATER limit)
    list(JOIN reached " " reached)
    list(APPEND problems "${count} .cpp files reach ${header} (at most ${limit}): ${reached}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "layering:\n  ${text}")
endif()
message(STATUS "layering: ${areas}")
