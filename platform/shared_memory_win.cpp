#include "platform/shared_memory.h"

#include <windows.h>
#include <aclapi.h>

#include <cstdio>

#include "platform/win_text.h"

namespace {

// Full access for everyone.
struct WORLD_SECURITY {
  PSID sid = nullptr;
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa;

  ~WORLD_SECURITY() {
    if (sid) FreeSid(sid);
    if (acl) LocalFree(acl);
    if (sd) LocalFree(sd);
  }

  bool build() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid)) {
      fprintf(stderr, "AllocateAndInitializeSid Error %u\n", (unsigned)GetLastError());
      sid = nullptr;
      return false;
    }
    EXPLICIT_ACCESSW ea;
    ZeroMemory(&ea, sizeof(ea));
    ea.grfAccessPermissions = 0xF001F;
    ea.grfAccessMode = SET_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    ea.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    DWORD rc = SetEntriesInAclW(1, &ea, nullptr, &acl);
    if (rc != ERROR_SUCCESS) {
      fprintf(stderr, "SetEntriesInAcl Error %u\n", (unsigned)GetLastError());
      acl = nullptr;
      return false;
    }
    sd = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (!sd) {
      fprintf(stderr, "LocalAlloc Error %u\n", (unsigned)GetLastError());
      return false;
    }
    if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) {
      fprintf(stderr, "InitializeSecurityDescriptor Error %u\n", (unsigned)GetLastError());
      return false;
    }
    if (!SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE)) {
      fprintf(stderr, "SetSecurityDescriptorDacl Error %u\n", (unsigned)GetLastError());
      return false;
    }
    sa.nLength = sizeof(sa);
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
    return true;
  }
};

}  // namespace

SHARED_CREATE shared_memory_create(const std::string& name, int size, void*& handle) {
  WORLD_SECURITY world;
  if (!world.build()) return SHARED_FAILED;
  std::wstring wide = utf8_to_wide(name);
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, &world.sa, PAGE_READWRITE, 0, (DWORD)size,
                                wide.c_str());
  DWORD err = GetLastError();
  if (!h) return err == ERROR_ACCESS_DENIED ? SHARED_DENIED : SHARED_FAILED;
  if (err == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return SHARED_EXISTS;
  }
  handle = h;
  return SHARED_CREATED;
}

void* shared_memory_open(const std::string& name) {
  return OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, utf8_to_wide(name).c_str());
}

void* shared_memory_map(void* handle) {
  return MapViewOfFile((HANDLE)handle, FILE_MAP_ALL_ACCESS, 0, 0, 0);
}

void shared_memory_unmap(void*, void* base) {
  if (base) UnmapViewOfFile(base);
}

void shared_memory_close(void* handle) {
  if (handle) CloseHandle((HANDLE)handle);
}

void* named_mutex_take(const std::string& name) {
  HANDLE h = CreateMutexW(nullptr, TRUE, utf8_to_wide(name).c_str());
  if (h && GetLastError() != ERROR_ALREADY_EXISTS) return h;
  if (h) CloseHandle(h);
  return nullptr;
}
