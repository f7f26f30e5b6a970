cmake_policy(VERSION 3.25)
# cmake -DSOURCE=... -DSTAGE=... -DFOLDERS=a|b -DFILES=x|y -P stage-payload.cmake
# Copies the payload folders FOLDERS of SOURCE into STAGE, with their modes and
# modification times, and the FILES, following links, into its Concentrator folder.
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
  endforeach()
endif()
