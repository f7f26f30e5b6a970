# The payload that the installer carries: the "Concentrator" and "Client"
# folders of PAYLOAD_DIR, packed as a pax tar (payload.tar in the build folder,
# by cmake/pack-payload.cmake) that attach_payload() appends, with its trailer,
# to a linked program.
# A release build points PAYLOAD_DIR at the roles' real builds.

set(PAYLOAD_DIR "${PROJECT_SOURCE_DIR}/payload" CACHE PATH
  "Folder whose Concentrator and Client folders the installer carries")
get_filename_component(payload_dir "${PAYLOAD_DIR}" ABSOLUTE BASE_DIR "${PROJECT_SOURCE_DIR}")

set(payload_folders)
foreach(folder Concentrator Client)
  if(IS_DIRECTORY "${payload_dir}/${folder}")
    list(APPEND payload_folders ${folder})
  else()
    message(WARNING "${payload_dir}/${folder} does not exist: the installer will not carry it")
  endif()
endforeach()
if(NOT payload_folders)
  message(FATAL_ERROR "PAYLOAD_DIR (${payload_dir}) holds neither a Concentrator nor a Client folder")
endif()

set(payload_sources)
foreach(folder ${payload_folders})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES true "${payload_dir}/${folder}/*")
  list(APPEND payload_sources "${payload_dir}/${folder}" ${files})
endforeach()

set(payload_archive "${CMAKE_BINARY_DIR}/payload.tar")
set(archive_root "${payload_dir}")
set(archive_inputs ${payload_sources})
string(REPLACE ";" "|" folders_argument "${payload_folders}")

# The stand-in payload gets the files that this build makes for it (the SNMP
# libraries on Linux, Pulvane.exe on Windows): it is packed from a copy
# (payload-stage/) that adds them to the Concentrator folder.
if(payload_dir STREQUAL "${PROJECT_SOURCE_DIR}/payload")
  add_subdirectory(${PROJECT_SOURCE_DIR}/payload ${CMAKE_BINARY_DIR}/payload-files)
  set(archive_root "${CMAKE_BINARY_DIR}/payload-stage")
  string(REPLACE ";" "|" files_argument "${stand_in_files}")
  add_custom_command(OUTPUT "${archive_root}.stamp"
    COMMAND ${CMAKE_COMMAND} "-DSOURCE=${payload_dir}" "-DSTAGE=${archive_root}" "-DFOLDERS=${folders_argument}"
            "-DFILES=${files_argument}" "-DEPOCH=${SOURCE_DATE_EPOCH}" -P "${PROJECT_SOURCE_DIR}/cmake/stage-payload.cmake"
    COMMAND ${CMAKE_COMMAND} -E touch "${archive_root}.stamp"
    DEPENDS ${payload_sources} ${stand_in_files} stand_in_files "${SOURCE_DATE_EPOCH_FILE}"
            "${PROJECT_SOURCE_DIR}/cmake/stage-payload.cmake"
    COMMENT "Adding the files that this build makes to the stand-in payload"
    VERBATIM)
  set(archive_inputs "${archive_root}.stamp")
endif()

# The ELF machine of the target's programs, which every ELF file of the
# payload must have (checked as it is packed); a Windows payload is not checked.
set(elf_check)
if(NOT WIN32)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(elf_check -DELF_MACHINE=62 -DELF_ARCH=x86-64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(elf_check -DELF_MACHINE=183 -DELF_ARCH=aarch64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(elf_check -DELF_MACHINE=40 -DELF_ARCH=arm)
  else()
    message(FATAL_ERROR "No ELF machine is known for the processor ${CMAKE_SYSTEM_PROCESSOR}: the payload cannot be checked")
  endif()
endif()

# The archive is the same for the same files and SOURCE_DATE_EPOCH
# (cmake/reproducible.cmake): times newer than it are set to it.
add_custom_command(OUTPUT "${payload_archive}"
  COMMAND ${CMAKE_COMMAND} "-DARCHIVE=${payload_archive}" "-DFOLDERS=${folders_argument}"
          "-DEPOCH=${SOURCE_DATE_EPOCH}" ${elf_check} -P "${PROJECT_SOURCE_DIR}/cmake/pack-payload.cmake"
  WORKING_DIRECTORY "${archive_root}"
  DEPENDS ${archive_inputs} "${SOURCE_DATE_EPOCH_FILE}" "${PROJECT_SOURCE_DIR}/cmake/pack-payload.cmake"
  COMMENT "Packing the payload folders of ${payload_dir}"
  VERBATIM)
add_custom_target(payload_archive DEPENDS "${payload_archive}")

# Appends the payload and its trailer to `target`'s executable once it is linked;
# a new payload links it anew.
function(attach_payload target)
  set(archive "${CMAKE_BINARY_DIR}/payload.tar")
  add_dependencies(${target} payload_archive)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${archive}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DPROGRAM=$<TARGET_FILE:${target}>" "-DARCHIVE=${archive}"
            -P "${PROJECT_SOURCE_DIR}/cmake/append-payload.cmake"
    COMMENT "Appending the payload to ${target}"
    VERBATIM)
endfunction()
