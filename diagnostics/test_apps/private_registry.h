// Test help: a registry key of this test's own that stands in for HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE, so that diagnostics settings never touch the places other programs read.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

struct PRIVATE_REGISTRY {
  std::string root;  // below the real HKEY_CURRENT_USER
  explicit PRIVATE_REGISTRY(const char* tag) {
    static int counter = 0;
    char name[96];
    snprintf(name, sizeof name, "Software\\diag_test_%s_%lu_%d", tag, GetCurrentProcessId(),
             ++counter);
    root = name;
    RegDeleteTreeA(HKEY_CURRENT_USER, root.c_str());  // left by an earlier run of the same id
  }
  ~PRIVATE_REGISTRY() { RegDeleteTreeA(HKEY_CURRENT_USER, root.c_str()); }
  // A 32-bit value of the diagnostics key as seen through this root.
  bool set_diagnostics_value(const char* name, DWORD value) {
    HKEY h;
    std::string path = root + "\\SOFTWARE\\Quellmark\\TARVO Diagnostics";
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &h, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    bool ok = RegSetValueExA(h, name, 0, REG_DWORD, (const BYTE*)&value, sizeof value) ==
              ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
  }
  // Makes this root the given predefined key of the calling process.
  bool override_key(HKEY predefined) {
    HKEY h;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &h, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    bool ok = RegOverridePredefKey(predefined, h) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
  }
};

// In a child: the environment names the stand-in roots ("DIAG_TEST_HKCU", "DIAG_TEST_HKLM").
inline void use_private_registry_from_environment() {
  const char* names[2] = {"DIAG_TEST_HKCU", "DIAG_TEST_HKLM"};
  HKEY keys[2] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
  HKEY roots[2] = {nullptr, nullptr};
  // Both opened before either override: the second root lies below the real HKEY_CURRENT_USER.
  for (int i = 0; i < 2; i++) {
    char root[256];
    DWORD n = GetEnvironmentVariableA(names[i], root, sizeof root);
    if (n == 0 || n >= sizeof root) continue;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, root, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &roots[i], nullptr) != ERROR_SUCCESS) {
      roots[i] = nullptr;
    }
  }
  for (int i = 0; i < 2; i++) {
    if (!roots[i]) continue;
    RegOverridePredefKey(keys[i], roots[i]);
    RegCloseKey(roots[i]);
  }
}
