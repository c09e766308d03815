#!/usr/bin/env python3
"""Copies GCC's libstdc++.a with its functions that take an empty class by value renamed.

On 32-bit mingw, GCC gives an empty class parameter (an iterator tag, true_type, nothrow_t) a
4-byte stack slot and clang gives it none. Both compilers emit the same template instances
(std::string's _M_construct<const char*>, say) and the linker keeps one copy: GCC's library code
calling clang's copy, or clang's code calling GCC's, then reads its arguments at the wrong offsets
and, for member functions, pops the wrong number of bytes. Renamed, GCC's code keeps calling its
own copies and ours calls ours; a function that only the library defines and that our code calls
is left unresolved, so the link fails instead of the program.

Which classes are empty is asked of clang itself: every type that a function of the library
takes by value goes into one probe file, compiled once, whose failed assertions name the empty
ones (std::is_empty). A type the headers do not declare (nothing of ours can name it) cannot be asked about; its
functions are renamed all the same, since a renaming too many fails a link at worst. A type the
headers leave incomplete cannot be passed by value by anything of ours and is left alone. The
copy is then read back and checked against the probe before it replaces the last one.

usage: gcc_runtime_abi.py LIBSTDCXX_A OUT_DIR LLVM_SUFFIX CXX [CXX_FLAGS...]
       gcc_runtime_abi.py --check-library LIB LLVM_SUFFIX CXX [CXX_FLAGS...]
"""
import os
import re
import subprocess
import sys
import tempfile

SUFFIX = ".gcc_abi"
PROBE_HEADERS = ("bits/stdc++.h", "bits/extc++.h", "cxxabi.h")
# Answers of the probe, one per type, and the texts of the probe's failed assertions.
INCOMPLETE, FULL, EMPTY, UNNAMED = "incomplete", "full", "empty", "unnamed"
PROBE_SAYS = {EMPTY: "tarvo probe: empty class", INCOMPLETE: "tarvo probe: incomplete class"}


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


def by_value_types(demangled):
    """The parameter types passed by value that could be classes: references, pointers (to
    functions too) and the ellipsis are left out."""
    out = []
    for p in parameters(demangled):
        p = re.sub(r"\s+const$", "", p)  # a top-level const is no part of the signature
        if p in ("", "void", "...") or p[-1] in "&*)":
            continue
        out.append(p)
    return out


def is_function(mangled):
    """A C++ function symbol (COFF on x86 puts an underscore before every C++ name): not a
    vtable, typeinfo, VTT or guard variable; thunks are functions."""
    if not mangled.startswith("__Z"):
        return False
    if mangled.startswith("__ZG"):
        return False
    return not mangled.startswith("__ZT") or mangled.startswith(("__ZTh", "__ZTv", "__ZTc"))


def hazards(demangled, answers):
    """The by-value parameter types of a function that may be empty: empty, unnamed, or never
    probed."""
    return [t for t in by_value_types(demangled) if answers.get(t) not in (FULL, INCOMPLETE)]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def library_functions(lib, suffix):
    """(mangled, demangled) of every external function the library defines or refers to."""
    out = run(["llvm-nm" + suffix, "-g", "-P", lib], check=True).stdout
    names = set()
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 2 and f[1] in ("T", "W", "w", "U") and is_function(f[0]):
            names.add(f[0])
    mangled = sorted(names)
    # The renamed copies demangle as their originals.
    plain = [m[:-len(SUFFIX)] if m.endswith(SUFFIX) else m for m in mangled]
    demangled = run(["llvm-cxxfilt" + suffix], input="\n".join(n[1:] for n in plain),
                    check=True).stdout.splitlines()
    if len(demangled) != len(mangled):
        sys.exit(f"gcc_runtime_abi: llvm-cxxfilt{suffix} gave a short answer")
    return list(zip(mangled, demangled))


def probe_source(types):
    """The probe file, and the line of its first type. Each type is named in an explicit
    instantiation (which may name private members, so private nested types are asked about too)
    whose assertions fail, each with a text of its own, for an empty or an incomplete class."""
    lines = [f"#include <{h}>" for h in PROBE_HEADERS]
    lines += [
        "template <class T, class = void> struct tarvo_complete : std::false_type {};",
        "template <class T>",
        "struct tarvo_complete<T, decltype(void(sizeof(T)))> : std::true_type {};",
        "template <class T, bool = tarvo_complete<T>::value>",
        "struct tarvo_empty : std::is_empty<T> {};",
        "template <class T> struct tarvo_empty<T, false> : std::false_type {};",
        "template <int N, class T> struct tarvo_probe {",
        f'  static_assert(tarvo_complete<T>::value, "{PROBE_SAYS[INCOMPLETE]}");',
        f'  static_assert(!tarvo_empty<T>::value, "{PROBE_SAYS[EMPTY]}");',
        "};",
    ]
    first = len(lines) + 1
    lines += [f"template struct tarvo_probe<{i}, {t}>;" for i, t in enumerate(types)]
    return "\n".join(lines) + "\n", first


def read_diagnostics(diagnostics, source_name, first, count):
    """{type index: answer} from the compiler's errors: each error, with the notes after it,
    points at the line of one type; its text says empty, incomplete, or (any other error) that
    the type cannot be named. None when an error points at no type's line."""
    answers, group = {}, None
    at = re.compile(r"^(.*?):(\d+):\d+: (error|note|warning): (.*)$")

    def close(group):
        if group is None:
            return True
        index, text = group
        if index is None:
            return False
        said = next((a for a, t in PROBE_SAYS.items() if t in text), UNNAMED)
        # A name that fails for any other reason as well is taken as unnamed.
        if answers.get(index, said) != said:
            said = UNNAMED
        answers[index] = said
        return True

    for line in diagnostics.splitlines():
        m = at.match(line)
        if not m:
            continue
        name, number, kind, text = m.group(1), int(m.group(2)), m.group(3), m.group(4)
        if kind == "warning":
            continue
        if kind == "error":
            if not close(group):
                return None
            group = [None, text]
        if group is not None and os.path.basename(name) == source_name and \
                first <= number < first + count:
            group[0] = number - first
    return answers if close(group) else None


def probe(types, cxx, flags):
    """{type: answer} from clang for the target, in one compile."""
    types = sorted(set(types))
    source, first = probe_source(types)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "tarvo_probe.cpp")
        with open(path, "w") as f:
            f.write(source)
        r = run([cxx] + flags + ["-std=c++17", "-fsyntax-only", "-ferror-limit=0",
                                 "-fno-caret-diagnostics", path])
    answers = read_diagnostics(r.stderr, "tarvo_probe.cpp", first, len(types))
    if answers is None or (r.returncode != 0) != bool(answers):
        sys.exit("gcc_runtime_abi: the probe does not compile:\n" + r.stderr)
    return {t: answers.get(i, FULL) for i, t in enumerate(types)}


def check(functions, answers):
    """Problems of a renamed library: a function that takes a class the probe found empty (or
    could not ask about) by value under its own name, or a renamed one that takes none."""
    problems = []
    for mangled, demangled in functions:
        risky = hazards(demangled, answers)
        renamed = mangled.endswith(SUFFIX)
        if risky and not renamed:
            for t in risky:
                why = {EMPTY: "empty", UNNAMED: "not declared by the headers"}.get(
                    answers.get(t), "not probed")
                problems.append(f"{t} ({why}) is passed by value to {demangled}, not renamed")
        elif renamed and not risky:
            problems.append(f"{demangled} is renamed but takes no empty class by value")
    return problems


def report_and_exit_on(problems):
    if problems:
        for p in problems[:20]:
            print(f"gcc_runtime_abi: {p}", file=sys.stderr)
        if len(problems) > 20:
            print(f"gcc_runtime_abi: ... {len(problems) - 20} more", file=sys.stderr)
        sys.exit("gcc_runtime_abi: the renaming does not match what clang says is empty")


def renaming(functions, answers):
    """The mangled names to rename: every function with a by-value parameter that may be empty."""
    return [m for m, d in functions if hazards(d, answers)]


def prepare(lib, out_dir, suffix, cxx, flags):
    functions = library_functions(lib, suffix)
    answers = probe([t for _, d in functions for t in by_value_types(d)], cxx, flags)
    renamed = renaming(functions, answers)
    os.makedirs(out_dir, exist_ok=True)
    table = os.path.join(out_dir, "renamed_symbols.txt")
    with open(table, "w") as f:
        for m in renamed:
            f.write(f"{m} {m}{SUFFIX}\n")
    # Written aside and checked first: a copy in place is taken as good by the next configure.
    out = os.path.join(out_dir, "libstdc++.a")
    pending = out + ".new"
    subprocess.run(["llvm-objcopy" + suffix, f"--redefine-syms={table}", lib, pending],
                   check=True)
    problems = check(library_functions(pending, suffix), answers)
    if problems:
        os.remove(pending)
    report_and_exit_on(problems)
    os.replace(pending, out)
    empty = sorted(t for t, a in answers.items() if a == EMPTY)
    unnamed = sorted(t for t, a in answers.items() if a == UNNAMED)
    print(f"gcc_runtime_abi: {len(answers)} by-value parameter types probed; empty: "
          f"{', '.join(empty) or 'none'}" +
          (f"; not declared by the headers: {', '.join(unnamed)}" if unnamed else ""))
    print(f"gcc_runtime_abi: {len(renamed)} functions of {os.path.basename(lib)} renamed")


def main(argv):
    if len(argv) >= 4 and argv[1] == "--check-library":
        lib, suffix, cxx, flags = argv[2], argv[3], argv[4], argv[5:]
        functions = library_functions(lib, suffix)
        answers = probe([t for _, d in functions for t in by_value_types(d)], cxx, flags)
        report_and_exit_on(check(functions, answers))
        print(f"gcc_runtime_abi: {lib}: every function taking an empty class by value is renamed")
        return
    if len(argv) < 5:
        sys.exit(__doc__)
    prepare(argv[1], argv[2], argv[3], argv[4], argv[5:])


if __name__ == "__main__":
    main(sys.argv)
