# The version compiled into veskalpkg and into its Windows version resource,
# worked out once at configure time:
#  - VESKALPKG_VERSION when it is given (-DVESKALPKG_VERSION=1.2.3);
#  - otherwise, in a git checkout, `git describe` against the release tags
#    (v1.2.3): "1.2.3" on a tag, "1.2.3-4-g<commit>" four commits after it;
#    before the first tag, the VERSION file's number and the commit,
#    "0.1.0-g<commit>"; "-dirty" marks uncommitted changes;
#  - otherwise (sources without history) the VERSION file's number.
# A plain `cmake` build therefore names the commit it was configured from; it is
# read again whenever the build is configured again.
# Writes veskalpkg_version.h into ${VESKALPKG_GENERATED_DIR}.

file(STRINGS "${PROJECT_SOURCE_DIR}/VERSION" _base LIMIT_COUNT 1)
string(STRIP "${_base}" _base)
if(NOT _base MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "VERSION must hold a number like 1.2.3, not \"${_base}\"")
endif()

set(VESKALPKG_VERSION "" CACHE STRING "Version to compile in; empty: from git or VERSION")
set(_version "${VESKALPKG_VERSION}")

if(_version STREQUAL "")
  find_package(Git QUIET)
  set(_toplevel "")
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --show-toplevel
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE _toplevel OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  # Only this project's own history counts: sources unpacked inside some other
  # repository must not take that repository's commits as their version.
  if(_toplevel)
    file(REAL_PATH "${_toplevel}" _toplevel)
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" _source)
  endif()
  if(_toplevel AND _toplevel STREQUAL _source)
    # A fixed abbreviation: git's default grows with the number of objects in the
    # repository, which would make two clones of one commit disagree.
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --match "v[0-9]*"
        --always --abbrev=12 --dirty
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE _described OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _status ERROR_QUIET)
    if(_status EQUAL 0 AND _described MATCHES "^v([0-9].*)$")
      set(_version "${CMAKE_MATCH_1}")
    elseif(_status EQUAL 0 AND _described MATCHES "^[0-9a-f]+(-dirty)?$")
      set(_version "${_base}-g${_described}")
    endif()
  endif()
  if(_version STREQUAL "")
    set(_version "${_base}")
  endif()
endif()

# The text goes verbatim into a C string and into the resource script.
if(NOT _version MATCHES "^[0-9A-Za-z][0-9A-Za-z.+_-]*$")
  message(FATAL_ERROR "unusable version \"${_version}\": letters, digits and . + _ - only")
endif()

# Windows wants four numbers (each below 65536): major, minor, patch and the
# commits since the tag, taken from the text when it starts with a number, else
# from the VERSION file.
set(_numbers "${_base}")
if(_version MATCHES "^([0-9]+\\.[0-9]+\\.[0-9]+)")
  set(_numbers "${CMAKE_MATCH_1}")
endif()
set(_commits 0)
if(_version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+-([0-9]+)-g[0-9a-f]+")
  set(_commits "${CMAKE_MATCH_1}")
endif()
string(REPLACE "." ";" _numbers "${_numbers}")
list(APPEND _numbers "${_commits}")
foreach(_n IN LISTS _numbers)
  if(_n GREATER 65535)
    message(FATAL_ERROR "version \"${_version}\": ${_n} does not fit a Windows version field")
  endif()
endforeach()
string(REPLACE ";" "," VESKALPKG_VERSION_NUMBERS "${_numbers}")
string(REPLACE ";" "." VESKALPKG_VERSION_DOTTED "${_numbers}")
set(VESKALPKG_VERSION_TEXT "${_version}")
message(STATUS "veskalpkg version: ${VESKALPKG_VERSION_TEXT}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/veskalpkg_version.h.in"
  "${VESKALPKG_GENERATED_DIR}/veskalpkg_version.h" @ONLY)
