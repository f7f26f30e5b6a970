cmake_policy(VERSION 3.25)
# cmake -DPROGRAM=... -DARCHIVE=... -P append-payload.cmake
# Appends ARCHIVE and its trailer to the linked PROGRAM: the magic text, the
# archive's length as 20 decimal digits, a blank, its SHA-256 in lower-case
# hexadecimal and a line break (src/platform/payload/payload_archive.hpp reads it).
# On failure PROGRAM is removed, so that the next build links it again.
file(SIZE "${ARCHIVE}" length)
file(SHA256 "${ARCHIVE}" digest)
string(LENGTH "${length}" digits)
math(EXPR padding "20 - ${digits}")
string(REPEAT "0" ${padding} zeros)
file(WRITE "${PROGRAM}.trailer" "\nPAYLOAD-TRAILER/1 ${zeros}${length} ${digest}\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${PROGRAM}" "${ARCHIVE}" "${PROGRAM}.trailer"
  OUTPUT_FILE "${PROGRAM}.packed" RESULT_VARIABLE result)
file(REMOVE "${PROGRAM}.trailer")
if(NOT result EQUAL 0)
  file(REMOVE "${PROGRAM}" "${PROGRAM}.packed")
  message(FATAL_ERROR "could not append the payload to ${PROGRAM}")
endif()
file(CHMOD "${PROGRAM}.packed" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
file(RENAME "${PROGRAM}.packed" "${PROGRAM}")
