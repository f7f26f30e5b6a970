# What makes two builds of one commit give the same bytes (the conventions of
# reproducible-builds.org): one time for everything the build stamps, and no
# path of the build machine's in the binaries.
#
# The time is SOURCE_DATE_EPOCH from the environment; where it is unset, the
# time of the last commit (git log -1 --format=%ct); where git gives none (no
# git, or a source archive without its history), the newest modification time
# among the project's own files (git archive gives them the commit's time).
# Sets SOURCE_DATE_EPOCH to it and SOURCE_DATE_EPOCH_FILE to a file of the
# build folder that holds it, rewritten only when it changes, for the steps
# that use it to depend on.

set(epoch_origin "SOURCE_DATE_EPOCH from the environment")
set(SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT SOURCE_DATE_EPOCH STREQUAL "")
  if(NOT SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH ('${SOURCE_DATE_EPOCH}') is not a whole number of seconds since 1970")
  endif()
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_result ERROR_QUIET)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --absolute-git-dir
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(GIT_FOUND AND git_result EQUAL 0 AND SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(epoch_origin "the last commit's time")
    # A commit or a checkout writes the worktree's HEAD log: the build then
    # configures itself again and takes the new commit's time.
    foreach(file "${git_dir}/HEAD" "${git_dir}/logs/HEAD")
      if(EXISTS "${file}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
      endif()
    endforeach()
  else()
    set(epoch_origin "the newest of the project's files: git gives no last commit")
    file(GLOB_RECURSE project_files LIST_DIRECTORIES false
      "${PROJECT_SOURCE_DIR}/CMakeLists.txt" "${PROJECT_SOURCE_DIR}/cmake/*" "${PROJECT_SOURCE_DIR}/src/*"
      "${PROJECT_SOURCE_DIR}/payload/*")
    set(SOURCE_DATE_EPOCH 0)
    foreach(file ${project_files})
      file(TIMESTAMP "${file}" modified "%s" UTC)
      if(modified GREATER SOURCE_DATE_EPOCH)
        set(SOURCE_DATE_EPOCH ${modified})
      endif()
    endforeach()
  endif()
endif()
message(STATUS "Build time stamp: ${SOURCE_DATE_EPOCH} (${epoch_origin})")

set(SOURCE_DATE_EPOCH_FILE "${CMAKE_BINARY_DIR}/source-date-epoch")
file(CONFIGURE OUTPUT "${SOURCE_DATE_EPOCH_FILE}" CONTENT "${SOURCE_DATE_EPOCH}\n")

# The paths of the source and build folders do not enter the binaries (through
# __FILE__ in assertions and headers): they are named relative to the folder.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")

# The PE linker of mingw-w64 stamps each executable's header with the time of
# its link, and its checksum covers that stamp; with SOURCE_DATE_EPOCH in its
# environment it writes that time instead.
if(WIN32)
  set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH}")
endif()
