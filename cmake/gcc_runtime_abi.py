#!/usr/bin/env python3
"""Copies GCC's libstdc++.a with its functions that take an empty class by value renamed.

On 32-bit mingw, GCC gives an empty class parameter (an iterator tag, true_type, nothrow_t) a
4-byte stack slot and clang gives it none. Both compilers emit the same template instances
(std::string's _M_construct<const char*>, say) and the linker keeps one copy: GCC's library code
calling clang's copy, or clang's code calling GCC's, then reads its arguments at the wrong offsets
and, for member functions, pops the wrong number of bytes. Renamed, GCC's code keeps calling its
own copies and ours calls ours; a function that only the library defines and that our code calls
is left unresolved, so the link fails instead of the program.

usage: gcc_runtime_abi.py LIBSTDCXX_A OUT_DIR LLVM_SUFFIX   (the LLVM tools' version suffix)
"""
import os
import re
import subprocess
import sys

EMPTY = re.compile(
    r"^(std::integral_constant<bool, (true|false)>|std::\w*iterator_tag|std::nothrow_t"
    r"|std::allocator<.*>|std::__(true|false)_type|std::piecewise_construct_t"
    r"|std::allocator_arg_t|std::in_place(_type|_index)?_t(<.*>)?|std::_Sp_make_shared_tag"
    r"|std::(less|greater|equal_to|hash|default_delete|_Identity|_Select1st)<.*>"
    r"|__gnu_cxx::free_list::_LT_pointer_compare|__gnu_cxx::__ops::_\w+)$")


def parameters(demangled):
    """Top-level parameter types of a demangled function name, or []."""
    end = demangled.rfind(")")
    if end < 0:
        return []
    depth, start = 0, -1
    for i in range(end, -1, -1):
        if demangled[i] == ")":
            depth += 1
        elif demangled[i] == "(":
            depth -= 1
            if depth == 0:
                start = i
                break
    if start < 0:
        return []
    params, cur, depth = [], "", 0
    for c in demangled[start + 1:end]:
        if c in "<([":
            depth += 1
        elif c in ">)]":
            depth -= 1
        if c == "," and depth == 0:
            params.append(cur.strip())
            cur = ""
        else:
            cur += c
    if cur.strip():
        params.append(cur.strip())
    return params


def takes_empty_by_value(demangled):
    return any(EMPTY.match(re.sub(r"\bconst\b", "", p).strip()) for p in parameters(demangled))


def main():
    lib, out_dir, suffix = sys.argv[1], sys.argv[2], sys.argv[3]
    names = subprocess.run(["llvm-nm" + suffix, "-j", lib], capture_output=True, text=True,
                           check=True).stdout.split()
    # COFF on x86 puts an underscore before every C++ name.
    mangled = sorted({n for n in names if n.startswith("__Z")})
    demangled = subprocess.run(["llvm-cxxfilt" + suffix], input="\n".join(n[1:] for n in mangled),
                               capture_output=True, text=True, check=True).stdout.splitlines()
    if len(demangled) != len(mangled):
        sys.exit(f"gcc_runtime_abi: llvm-cxxfilt{suffix} gave a short answer")
    renamed = [m for m, d in zip(mangled, demangled) if takes_empty_by_value(d)]
    os.makedirs(out_dir, exist_ok=True)
    table = os.path.join(out_dir, "renamed_symbols.txt")
    with open(table, "w") as f:
        for m in renamed:
            f.write(f"{m} {m}.gcc_abi\n")
    subprocess.run(["llvm-objcopy" + suffix, f"--redefine-syms={table}", lib,
                    os.path.join(out_dir, "libstdc++.a")], check=True)
    print(f"gcc_runtime_abi: {len(renamed)} functions of {os.path.basename(lib)} renamed")


if __name__ == "__main__":
    main()
