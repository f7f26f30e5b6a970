cmake_policy(VERSION 3.25)
# cmake -DARCHIVE=... -DFOLDERS=a|b [-DEPOCH=seconds] -P pack-payload.cmake
# Packs the FOLDERS of the current folder into ARCHIVE, a pax tar that holds
# nothing of the machine or the moment it was made on: each folder's entries
# in the order of their names, owner and group 0 with no names, no access or
# change times, and, with EPOCH, every modification time newer than EPOCH set
# to EPOCH. cmake -E tar can do none of that, so it takes GNU tar (1.28 or
# later, for --sort). On failure ARCHIVE is left as it was.
string(REPLACE "|" ";" FOLDERS "${FOLDERS}")

find_program(TAR_PROGRAM NAMES tar)
if(TAR_PROGRAM)
  execute_process(COMMAND "${TAR_PROGRAM}" --version OUTPUT_VARIABLE version ERROR_QUIET)
endif()
if(NOT version MATCHES "^tar \\(GNU tar\\) ([0-9]+\\.[0-9]+)" OR CMAKE_MATCH_1 VERSION_LESS 1.28)
  message(FATAL_ERROR "packing the payload needs GNU tar 1.28 or later as 'tar' (found: '${TAR_PROGRAM}')")
endif()

set(times)
if(DEFINED EPOCH)
  set(times "--mtime=@${EPOCH}" --clamp-mtime)
endif()
# Extended headers are named without the process id that GNU tar puts in by
# default; records of one block, so that the archive ends with its two closing
# blocks, not padded up to 10 kB.
execute_process(
  COMMAND "${TAR_PROGRAM}" --create "--file=${ARCHIVE}.part" --format=pax --blocking-factor=1
          "--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime"
          --sort=name --owner=0 --group=0 --numeric-owner ${times} -- ${FOLDERS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${ARCHIVE}.part")
  string(REPLACE ";" ", " folder_names "${FOLDERS}")
  message(FATAL_ERROR "could not pack the folders ${folder_names} into ${ARCHIVE}")
endif()
file(RENAME "${ARCHIVE}.part" "${ARCHIVE}")
