# The version suffix of the LLVM tools the build uses (clang-14, ld.lld-14, llvm-objcopy-14, ...),
# written here alone: the scripts source this file and cmake/mingw-i686.cmake reads the line.
TARVO_LLVM_SUFFIX=-14
