cmake_policy(VERSION 3.25)
# cmake -DSOURCE=... -DSTAGE=... -DFOLDERS=a|b -DFILES=x|y -DEPOCH=seconds -P stage-payload.cmake
# Copies the payload folders FOLDERS of SOURCE into STAGE, with their modes and
# modification times, and the FILES, following links, into its Concentrator folder.
# What the build made, the FILES and the folder that it adds them to, takes
# the time EPOCH (SOURCE_DATE_EPOCH) rather than the time of the build.
string(REPLACE "|" ";" FOLDERS "${FOLDERS}")
string(REPLACE "|" ";" FILES "${FILES}")
file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
foreach(folder ${FOLDERS})
  file(COPY "${SOURCE}/${folder}" DESTINATION "${STAGE}")
endforeach()
if("Concentrator" IN_LIST FOLDERS)
  foreach(file ${FILES})
    get_filename_component(name "${file}" NAME)
    file(COPY_FILE "${file}" "${STAGE}/Concentrator/${name}")
    list(APPEND made "${STAGE}/Concentrator/${name}")
  endforeach()
  # CMake sets no given time on a file; touch does.
  execute_process(COMMAND touch "--date=@${EPOCH}" -- ${made} "${STAGE}/Concentrator" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not set the time of the files made for ${STAGE}/Concentrator")
  endif()
endif()
