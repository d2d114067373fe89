# A newcomer sets up from the README alone: its "Start it" block names the
# command that starts the program and the one that runs every test, a line
# each.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## Start it" start)
if(start EQUAL -1)
  message(FATAL_ERROR "README.md has no \"## Start it\" section")
endif()
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n## " next)
string(SUBSTRING "${rest}" 4 ${next} section)
foreach(command IN ITEMS scripts/run scripts/test)
  if(NOT section MATCHES "\n    ${command} +# [^\n]+")
    message(FATAL_ERROR "README.md's \"Start it\" does not name ${command} on a line of its own")
  endif()
  if(NOT EXISTS ${SOURCE_DIR}/${command})
    message(FATAL_ERROR "README.md names ${command}, which does not exist")
  endif()
endforeach()
