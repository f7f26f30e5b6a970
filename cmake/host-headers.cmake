# Header-only libraries (Boost, nlohmann/json) come from the host's Debian packages. A native
# build finds them in /usr/include as usual; a cross build must not search the
# host's /usr/include (its C library headers would shadow mingw's), so it gets a
# folder that holds links to just those libraries.
add_library(host_headers INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(host_header_dir ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${host_header_dir})
  foreach(name boost nlohmann)
    if(NOT EXISTS /usr/include/${name})
      message(FATAL_ERROR "/usr/include/${name} is missing: run scripts/install-deps")
    endif()
    file(CREATE_LINK /usr/include/${name} ${host_header_dir}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(host_headers SYSTEM INTERFACE ${host_header_dir})
else()
  find_package(Boost 1.74 REQUIRED CONFIG)
  find_package(nlohmann_json 3.11 REQUIRED CONFIG)
  target_link_libraries(host_headers INTERFACE Boost::headers nlohmann_json::nlohmann_json)
endif()
