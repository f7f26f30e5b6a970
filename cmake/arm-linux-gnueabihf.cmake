# Cross build for 32-bit ARM Linux with hard float (armhf, ARMv7). Its C
# library has 32-bit time_t and off_t by default: the build asks for the 64-bit
# ones, so that times past 2038 and files over 2 GiB are what they are.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(CROSS_QEMU arm)
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
