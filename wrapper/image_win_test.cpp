// What the built wrapper.exe carries for Windows: a manifest that runs it as its invoker on
// every supported version, and a version resource that names the product.
#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

// Each byte becomes one wide character, so the path has to be plain ASCII.
std::wstring wrapper_path() {
  std::string p = windows_path_of(WRAPPER_EXE);
  return std::wstring(p.begin(), p.end());
}

// A load failure comes back as text with the error number, so the search that then fails prints
// the cause in place of the manifest.
std::string manifest_text() {
  HMODULE image = LoadLibraryExW(wrapper_path().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!image) return "<cannot load: " + std::to_string(GetLastError()) + ">";
  std::string text;
  HRSRC res = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL data = res ? LoadResource(image, res) : nullptr;
  // The resource carries no terminator, so its length comes from SizeofResource, and it must be
  // copied before FreeLibrary unmaps it.
  if (data) text.assign(static_cast<const char*>(LockResource(data)), SizeofResource(image, res));
  FreeLibrary(image);
  return text;
}

// A string of the version resource's US English, UTF-16 table; "<none>" when absent.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &len) || !value) return L"<none>";
  // value points into info; the copy lets the result outlive that buffer.
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(Image, ManifestRunsAsInvokerOnSevenToEleven) {
  std::string m = manifest_text();
  // The element is matched as plain text, so another attribute order or spacing in the manifest
  // fails here though it would mean the same.
  EXPECT_NE(m.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
            std::string::npos)
      << m;
  const char* systems[] = {
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  for (const char* id : systems) {
    EXPECT_NE(m.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos) << id;
  }
}

TEST(Image, VersionResourceNamesTheProductAndItsVersion) {
  std::wstring path = wrapper_path();
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // Stops the test here, since the calls below need a filled buffer.
  ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // fixed points into info, which therefore has to stay alive and unchanged to the end of the
  // test.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
  EXPECT_NE(fixed->dwFileVersionMS | fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(version_string(info, L"ProductName"), L"TARVO");
  EXPECT_EQ(version_string(info, L"OriginalFilename"), L"wrapper.exe");
  // The texts say the same version as the numbers.
  wchar_t numbers[64];
  swprintf(numbers, 64, L"%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
           LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
           LOWORD(fixed->dwFileVersionLS));
  // Compared exactly, so a text with three parts or with commas fails.
  EXPECT_EQ(version_string(info, L"FileVersion"), numbers);
  EXPECT_EQ(version_string(info, L"ProductVersion"), numbers);
}

}  // namespace
