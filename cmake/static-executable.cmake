# How an executable that must run on a bare machine is linked: on Linux fully
# static and position independent (static-pie), so that the same file runs on
# every Linux of its architecture whatever its C library; on Windows with the C++ and
# threading runtimes inside it, so that it needs only system DLLs (and wine no
# DLL of mingw's).
#
# glibc warns at such a link that getaddrinfo would need its own shared library
# at run time; it does not, for the "files" and "dns" sources that a static
# glibc carries itself.

if(NOT WIN32)
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE pie_check LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "The linker cannot make position-independent executables: ${pie_check}")
  endif()
  # Every library of the build is compiled position independent, so that any
  # executable that links it can be static-pie.
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # static-pie needs the C library's rcrt1.o, which Debian's armhf glibc does
  # not ship: there the executables are plain static, at a fixed address.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" STATIC_PIE_LINKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT STATIC_PIE_LINKS)
    message(STATUS "The C library cannot link static-pie executables: linking them static")
  endif()
endif()

# Links each of the executables given as the shipped installer is linked.
function(link_statically)
  foreach(target ${ARGN})
    if(WIN32)
      target_link_options(${target} PRIVATE -static)
    elseif(STATIC_PIE_LINKS)
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      # With the link items, so that it comes after the "-pie" that the
      # property adds to the link options: the later of the two wins.
      target_link_libraries(${target} PRIVATE -static-pie)
    else()
      # The property's "-no-pie", so that nothing asks for a PIE.
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_link_libraries(${target} PRIVATE -static)
    endif()
  endforeach()
endfunction()
