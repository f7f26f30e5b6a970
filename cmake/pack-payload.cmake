cmake_policy(VERSION 3.25)
# cmake -DARCHIVE=... -DFOLDERS=a|b [-DEPOCH=seconds] [-DELF_MACHINE=number -DELF_ARCH=name] -P pack-payload.cmake
# Packs the FOLDERS of the current folder into ARCHIVE, a pax tar that holds
# nothing of the machine or the moment it was made on: each folder's entries
# in the order of their names, owner and group 0 with no names, no access or
# change times, and, with EPOCH, every modification time newer than EPOCH set
# to EPOCH. cmake -E tar can do none of that, so it takes GNU tar (1.28 or
# later, for --sort). On failure ARCHIVE is left as it was.
string(REPLACE "|" ";" FOLDERS "${FOLDERS}")

# An installer carries no program or library of another architecture: with
# ELF_MACHINE, every ELF file of the folders must be for that machine (the
# header's e_machine).
if(DEFINED ELF_MACHINE)
  set(foreign)
  foreach(folder ${FOLDERS})
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
    foreach(file ${files})
      # A link to a folder is listed, unfollowed, beside the files.
      if(IS_DIRECTORY "${file}")
        continue()
      endif()
      file(READ "${file}" header LIMIT 20 HEX)
      string(LENGTH "${header}" length)
      # Twenty bytes, up to e_machine: a shorter file is no program.
      if(length LESS 40 OR NOT header MATCHES "^7f454c46..(01|02)")
        continue()
      endif()
      # EI_DATA: 1 little-endian, 2 big-endian.
      string(SUBSTRING "${header}" 36 2 first)
      string(SUBSTRING "${header}" 38 2 second)
      if(CMAKE_MATCH_1 STREQUAL "01")
        math(EXPR machine "0x${second}${first}")
      else()
        math(EXPR machine "0x${first}${second}")
      endif()
      if(NOT machine EQUAL ELF_MACHINE)
        list(APPEND foreign "${file} (ELF machine ${machine})")
      endif()
    endforeach()
  endforeach()
  if(foreign)
    list(JOIN foreign "\n  " foreign_files)
    message(FATAL_ERROR "the payload holds files of another architecture than ${ELF_ARCH} "
                        "(ELF machine ${ELF_MACHINE}):\n  ${foreign_files}")
  endif()
endif()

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
