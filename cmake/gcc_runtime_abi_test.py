#!/usr/bin/env python3
"""Tests of gcc_runtime_abi.py: what counts as a by-value class parameter, what clang answers
for a few known types, the check that fails the configure, and the configure step itself on
GCC's real library.

Environment (set by ctest): TARVO_GCC_LIBSTDCXX (GCC's libstdc++.a), TARVO_LLVM_SUFFIX, and
TARVO_PROBE_COMMAND (the compiler and its flags for the target, separated by ';').
"""
import io
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gcc_runtime_abi as abi  # noqa: E402

SCRIPT = os.path.join(HERE, "gcc_runtime_abi.py")
LIB = os.environ.get("TARVO_GCC_LIBSTDCXX", "")
LLVM_SUFFIX = os.environ.get("TARVO_LLVM_SUFFIX", "")
PROBE = [a for a in os.environ.get("TARVO_PROBE_COMMAND", "").split(";") if a]

CONSTRUCT = ("void std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
             "::_M_construct<char const*>(char const*, char const*, std::forward_iterator_tag)")
CONSTRUCT_MANGLED = ("__ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE12_M_constructIPKcEEvT_"
                     "S8_St20forward_iterator_tag")


def have_toolchain():
    return bool(LIB and PROBE and os.path.exists(LIB))


class ByValueTypes(unittest.TestCase):
    def test_only_parameters_passed_by_value_are_probed(self):
        cases = [
            (CONSTRUCT, ["std::forward_iterator_tag"]),
            ("f(std::nothrow_t const&, std::nothrow_t*, std::nothrow_t&&)", []),
            ("f(void (*)(std::nothrow_t), ...)", []),
            ("f(void)", []),
            ("std::pair<int, int> f<std::less<int> >(std::less<int>, int)",
             ["std::less<int>", "int"]),
            ("g(std::integral_constant<bool, true> const)", ["std::integral_constant<bool, true>"]),
            ("vtable for std::exception", []),
        ]
        for demangled, expected in cases:
            self.assertEqual(abi.by_value_types(demangled), expected, demangled)

    def test_data_and_typeinfo_symbols_are_not_functions(self):
        cases = [
            (CONSTRUCT_MANGLED, True),
            ("__ZThn8_NSt9strstreamD1Ev", True),  # a thunk
            ("__ZTISt9exception", False),
            ("__ZTVSt9exception", False),
            ("__ZGVNSt7collateIcE2idE", False),
            ("_strlen", False),
        ]
        for mangled, expected in cases:
            self.assertEqual(abi.is_function(mangled), expected, mangled)


class Check(unittest.TestCase):
    ANSWERS = {"std::forward_iterator_tag": abi.EMPTY, "int": abi.FULL,
               "std::thread::_Impl_base": abi.UNNAMED, "std::pmr::_BigBlock": abi.INCOMPLETE}

    def test_each_disagreement_names_the_type_or_the_function(self):
        renamed = CONSTRUCT_MANGLED + abi.SUFFIX
        cases = [
            ("renamed as it should be", [(renamed, CONSTRUCT)], []),
            ("an empty type left unrenamed", [(CONSTRUCT_MANGLED, CONSTRUCT)],
             ["std::forward_iterator_tag (empty)"]),
            ("a type the headers do not declare", [("__Z1fv", "f(std::thread::_Impl_base)")],
             ["std::thread::_Impl_base (not declared by the headers)"]),
            ("a type never probed", [("__Z1fv", "f(std::new_tag_t)")],
             ["std::new_tag_t (not probed)"]),
            ("renamed without an empty parameter", [("__Z1fi" + abi.SUFFIX, "f(int)")],
             ["f(int) is renamed but takes no empty class"]),
            ("classes that hold data, or that nothing of ours can pass",
             [("__Z1fi", "f(int, std::pmr::_BigBlock)")], []),
            ("an empty class by reference", [("__Z1fv", "f(std::forward_iterator_tag const&)")],
             []),
        ]
        for what, functions, expected in cases:
            problems = abi.check(functions, self.ANSWERS)
            self.assertEqual(len(problems), len(expected), f"{what}: {problems}")
            for p, e in zip(problems, expected):
                self.assertIn(e, p, what)


@unittest.skipUnless(have_toolchain(), "needs the Windows toolchain (set by ctest)")
class WithTheCompiler(unittest.TestCase):
    def test_clang_says_which_classes_are_empty(self):
        answers = abi.probe([
            "std::nothrow_t", "std::integral_constant<bool, false>", "std::string", "int",
            "__gnu_cxx::free_list::_LT_pointer_compare",  # private to its class
            "std::pmr::__pool_resource::_BigBlock",       # declared only
            "tarvo_nowhere::tag", "std::vector<int>"], PROBE[0], PROBE[1:])
        self.assertEqual(answers, {
            "std::nothrow_t": abi.EMPTY, "std::integral_constant<bool, false>": abi.EMPTY,
            "std::string": abi.FULL, "int": abi.FULL,
            "__gnu_cxx::free_list::_LT_pointer_compare": abi.EMPTY,
            "std::pmr::__pool_resource::_BigBlock": abi.INCOMPLETE,
            "tarvo_nowhere::tag": abi.UNNAMED, "std::vector<int>": abi.FULL})

    def test_the_unrenamed_library_fails_the_check_naming_the_types(self):
        r = subprocess.run([sys.executable, SCRIPT, "--check-library", LIB, LLVM_SUFFIX] + PROBE,
                           capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0, r.stdout)
        for t in ("std::forward_iterator_tag (empty)", "std::nothrow_t (empty)"):
            self.assertIn(t, r.stderr)

    def test_configure_step_renames_what_the_probe_finds_and_fails_on_a_missed_type(self):
        with tempfile.TemporaryDirectory() as out:
            abi.prepare(LIB, out, LLVM_SUFFIX, PROBE[0], PROBE[1:])
            with open(os.path.join(out, "renamed_symbols.txt")) as f:
                table = f.read()
            self.assertIn(CONSTRUCT_MANGLED + " " + CONSTRUCT_MANGLED + abi.SUFFIX, table)
            r = subprocess.run([sys.executable, SCRIPT, "--check-library",
                                os.path.join(out, "libstdc++.a"), LLVM_SUFFIX] + PROBE,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
        # A renaming that misses the iterator tag's functions, as a pattern of names could.
        chosen = abi.renaming

        def missing_the_tag(functions, answers):
            return [m for m in chosen(functions, answers) if "forward_iterator_tag" not in m]

        with tempfile.TemporaryDirectory() as out, \
                mock.patch.object(abi, "renaming", missing_the_tag), \
                mock.patch("sys.stderr", new_callable=io.StringIO) as said:
            with self.assertRaises(SystemExit) as failed:
                abi.prepare(LIB, out, LLVM_SUFFIX, PROBE[0], PROBE[1:])
            self.assertIn("does not match", str(failed.exception.code))
            self.assertIn("std::forward_iterator_tag (empty) is passed by value to " + CONSTRUCT,
                          said.getvalue())
            # Nothing left in place that the next configure would take as prepared.
            self.assertFalse(os.path.exists(os.path.join(out, "libstdc++.a")))


if __name__ == "__main__":
    unittest.main()
