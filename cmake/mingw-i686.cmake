# Cross build for 32-bit Windows; tests run under Wine.
#
# clang 14 and lld 14 write CodeView debug information into a .pdb beside each program: the
# debugging library of real Windows reads only that, so crash dumps name functions and lines on
# volunteers' machines. The headers and libraries are mingw-w64's, and the C++ runtime
# (libstdc++, winpthreads) is that of the posix-thread mingw-w64 GCC, which must be installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TARVO_TRIPLE i686-w64-mingw32)
# The LLVM tools' version suffix is written once, in the shell file the scripts source.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/llvm.sh suffix_line
     REGEX "^TARVO_LLVM_SUFFIX=")
string(REGEX REPLACE "^TARVO_LLVM_SUFFIX=" "" TARVO_LLVM_SUFFIX "${suffix_line}")
if(NOT TARVO_LLVM_SUFFIX)
  message(FATAL_ERROR "scripts/lib/llvm.sh sets no TARVO_LLVM_SUFFIX")
endif()
set(CMAKE_C_COMPILER clang${TARVO_LLVM_SUFFIX})
set(CMAKE_CXX_COMPILER clang++${TARVO_LLVM_SUFFIX})
set(CMAKE_C_COMPILER_TARGET ${TARVO_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TARVO_TRIPLE})
set(CMAKE_RC_COMPILER ${TARVO_TRIPLE}-windres)
set(CMAKE_AR llvm-ar${TARVO_LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib${TARVO_LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_SYSROOT /usr/${TARVO_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${TARVO_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC's own directory: libstdc++'s headers, the libraries, and crtbegin.o / crtend.o, without
# which the exception frames are never registered and every throw ends in terminate.
execute_process(COMMAND ${TARVO_TRIPLE}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${libgcc}")
  message(FATAL_ERROR "${TARVO_TRIPLE}-g++-posix not found: run scripts/bootstrap")
endif()
get_filename_component(TARVO_GCC_DIR "${libgcc}" DIRECTORY)
set(cxx_inc ${TARVO_GCC_DIR}/include/c++)

# -B lets clang find crtbegin.o and crtend.o there and put them on every link line. GCC's
# libstdc++ was built expecting the two type_info macros that GCC predefines for this target:
# without them the headers define type_info::operator== inline, a duplicate of the library's.
set(CMAKE_C_FLAGS_INIT "-B${TARVO_GCC_DIR}")
set(CMAKE_CXX_FLAGS_INIT "-B${TARVO_GCC_DIR} -isystem ${cxx_inc} -isystem ${cxx_inc}/${TARVO_TRIPLE} -isystem ${cxx_inc}/backward -D__GXX_TYPEINFO_EQUALITY_INLINE=0 -D__GXX_MERGED_TYPEINFO_NAMES=0")
# GCC's libstdc++ with the functions renamed that the two compilers call differently (see
# gcc_runtime_abi.py, which asks this compiler which classes are empty); found first, before GCC's
# own directory. Made again when the library or the script changes.
set(TARVO_GCC_RUNTIME_DIR ${CMAKE_BINARY_DIR}/gcc_runtime)
set(TARVO_RUNTIME_PROBE_COMMAND clang++${TARVO_LLVM_SUFFIX} --target=${TARVO_TRIPLE}
    --sysroot=${CMAKE_SYSROOT} -isystem ${cxx_inc} -isystem ${cxx_inc}/${TARVO_TRIPLE}
    -isystem ${cxx_inc}/backward -D__GXX_TYPEINFO_EQUALITY_INLINE=0
    -D__GXX_MERGED_TYPEINFO_NAMES=0)
if(NOT CMAKE_IN_TRY_COMPILE AND
   ("${TARVO_GCC_DIR}/libstdc++.a" IS_NEWER_THAN "${TARVO_GCC_RUNTIME_DIR}/libstdc++.a" OR
    "${CMAKE_CURRENT_LIST_DIR}/gcc_runtime_abi.py" IS_NEWER_THAN "${TARVO_GCC_RUNTIME_DIR}/libstdc++.a"))
  execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/gcc_runtime_abi.py
                          ${TARVO_GCC_DIR}/libstdc++.a ${TARVO_GCC_RUNTIME_DIR} ${TARVO_LLVM_SUFFIX}
                          ${TARVO_RUNTIME_PROBE_COMMAND}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot prepare GCC's C++ runtime for clang (the lines above say why; a missing tool: run scripts/bootstrap)")
  endif()
endif()

# Each .exe needs only system DLLs; the .pdb is written beside it and the image names it without
# the build machine's directory, as it is found beside the program where it is installed.
set(link "-fuse-ld=lld --ld-path=/usr/bin/ld.lld${TARVO_LLVM_SUFFIX} -L${TARVO_GCC_RUNTIME_DIR} -L${TARVO_GCC_DIR} -static -lpthread")
# The header asks for Windows 7 (6.1), the oldest system the code is built for: an older one
# refuses to load the program instead of failing inside it.
set(os_version "-Wl,--major-os-version=6 -Wl,--minor-os-version=1 -Wl,--major-subsystem-version=6 -Wl,--minor-subsystem-version=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link} ${os_version} -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB%")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link}")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
