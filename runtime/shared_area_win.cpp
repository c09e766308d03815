#include "runtime/shared_area.h"

#include <windows.h>
#include <aclapi.h>

#include <cstdio>

#include "runtime/runtime_state.h"
#include "util/error_codes.h"
#include "util/str_util.h"

enum { NAME_SIZE = 256 };
static const char SINGLE_INSTANCE_NAME[] = "TarvoSingleInstance";

// False when the composed name would not fit: such a name is refused, never cut.
static bool compose_name(char* out, const char* prefix, const char* name) {
  int n = snprintf(out, NAME_SIZE, "%s%s", prefix, name);
  return n >= 0 && n < NAME_SIZE;
}

static void* map_whole(HANDLE mapping) {
  return MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
}

void* attach_segment(const char* name, void** base_out) {
  char global_name[NAME_SIZE];
  if (!name || !compose_name(global_name, "Global\\", name)) return nullptr;
  HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, global_name);
  if (!h) h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!h) return nullptr;
  if (base_out) {
    *base_out = map_whole(h);
    if (!*base_out) {
      CloseHandle(h);
      return nullptr;
    }
  }
  return h;
}

// Everyone gets full access to the segment.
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
    EXPLICIT_ACCESSA ea;
    ZeroMemory(&ea, sizeof(ea));
    ea.grfAccessPermissions = 0xF001F;
    ea.grfAccessMode = SET_ACCESS;
    ea.grfInheritance = NO_INHERITANCE;
    ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    ea.Trustee.ptstrName = static_cast<LPSTR>(sid);
    DWORD rc = SetEntriesInAclA(1, &ea, nullptr, &acl);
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

static bool is_win9x() {
  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

static HANDLE create_mapping(SECURITY_ATTRIBUTES* sa, int size, const char* name) {
  return CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, (DWORD)size, name);
}

static HANDLE create_named(SECURITY_ATTRIBUTES* sa, int size, const char* name, bool try_global) {
  if (!try_global) return create_mapping(sa, size, name);
  char global_name[NAME_SIZE];
  if (!compose_name(global_name, "Global\\", name)) return nullptr;
  HANDLE h = create_mapping(sa, size, global_name);
  if (!h && GetLastError() == ERROR_ACCESS_DENIED) h = create_mapping(sa, size, name);
  return h;
}

void* create_segment(const char* name, int size, void** base_out, bool try_global) {
  char check[NAME_SIZE];
  if (!name || !compose_name(check, "Global\\", name)) return nullptr;
  HANDLE h;
  WORLD_SECURITY world;
  if (is_win9x()) {
    h = create_mapping(nullptr, size, name);
  } else {
    if (!world.build()) return nullptr;
    h = create_named(&world.sa, size, name, try_global);
  }
  if (!h) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return nullptr;
  }
  if (base_out) {
    *base_out = map_whole(h);
    if (!*base_out) {
      CloseHandle(h);
      return nullptr;
    }
  }
  return h;
}

int detach_segment(void* handle, void* base) {
  if (base) UnmapViewOfFile(base);
  CloseHandle(handle);
  return 0;
}

int attach_client_area(const char* comm_obj_name) {
  rt.area = nullptr;
  char name[NAME_SIZE];
  if (!compose_name(name, "shm_", comm_obj_name)) return -1;
  void* base = nullptr;
  // The handle stays open for the life of the process: the view is never unmapped.
  if (!attach_segment(name, &base)) return -1;
  rt.area = static_cast<SHARED_AREA*>(base);
  return 0;
}

bool global_names_supported() {
  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  return GetVersionExA(&info) && info.dwMajorVersion > 4;
}

int acquire_single_instance_named(const char* name) {
  char full[NAME_SIZE];
  if (!name || !compose_name(full, global_names_supported() ? "Global\\" : "", name)) {
    return ERR_ALREADY_RUNNING;
  }
  HANDLE h = CreateMutexA(nullptr, TRUE, full);
  if (h && GetLastError() != ERROR_ALREADY_EXISTS) return 0;  // kept for the process's life
  // A handle kept from a failed try would keep the mutex alive after its holder ended, and
  // every later try would fail.
  if (h) CloseHandle(h);
  return ERR_ALREADY_RUNNING;
}

int acquire_single_instance() { return acquire_single_instance_named(SINGLE_INSTANCE_NAME); }

static double system_seconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return t.QuadPart * 1e-7 - 11644473600.0;
}

int wait_single_instance_named(const char* name, double timeout_seconds) {
  double start = system_seconds();
  int rc;
  while ((rc = acquire_single_instance_named(name)) != 0) {
    if (system_seconds() - start > timeout_seconds) return rc;
    Sleep(1000);
  }
  return 0;
}

int wait_single_instance(double timeout_seconds) {
  return wait_single_instance_named(SINGLE_INSTANCE_NAME, timeout_seconds);
}
