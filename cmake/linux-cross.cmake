# What the Linux cross builds share, for a toolchain file that has set
# CROSS_TRIPLET (Debian's GNU triplet of the target) and CMAKE_SYSTEM_PROCESSOR:
# Debian's cross compilers, the target's libraries from its multiarch folder
# (dpkg --add-architecture; scripts/install-deps), and qemu to run the build's
# own programs (the unit tests) on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLET} /usr/lib/${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Nettle's headers are the same for every architecture, in /usr/include, which
# Debian's cross compilers search after their own.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(NETTLE_STATIC /usr/lib/${CROSS_TRIPLET}/libnettle.a CACHE FILEPATH "The target's static Nettle")

find_program(CROSS_EMULATOR qemu-${CROSS_QEMU}-static)
if(NOT CROSS_EMULATOR)
  message(FATAL_ERROR "qemu-${CROSS_QEMU}-static is missing: run scripts/install-deps")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_EMULATOR})
