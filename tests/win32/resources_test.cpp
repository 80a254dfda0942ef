// The program's resources as the Windows build carries them in every executable: the dialog
// template equal to the one the program builds in memory, the firmware image, the icon group and
// the manifest, each under its language; and each built program's own version block and manifest,
// read from its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "platform/dialog/dialog_win32.hpp"
#include "platform/system/win32.hpp"
#include "res/dialog_template.hpp"
#include "res/firmware.hpp"
#include "res/resource_ids.hpp"
#include "version.hpp"

namespace qx::res {
namespace {

std::vector<uint8_t> ResourceBytes(LPCWSTR type, LPCWSTR name) {
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) return {};
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  return {data, data + SizeofResource(module, found)};
}

BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
  reinterpret_cast<std::set<int>*>(languages)->insert(language);
  return TRUE;
}

std::set<int> Languages(LPCWSTR type, LPCWSTR name) {
  std::set<int> languages;
  EnumResourceLanguagesW(GetModuleHandleW(nullptr), type, name, &AddLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  return languages;
}

// The template the program hands the dialog manager is the one in the resource script, byte for
// byte: ids, texts, positions, styles and font agree.
TEST(Win32Resources, TheDialogResourceIsTheTemplateTheProgramBuilds) {
  const std::vector<uint8_t> resource =
      ResourceBytes(RT_DIALOG, MAKEINTRESOURCEW(IDD_UPDATE_DIALOG));
  const std::vector<uint16_t> built = platform::win32::BuildDialogTemplate(MainDialogTemplate());
  ASSERT_FALSE(resource.empty());
  std::vector<uint16_t> words(resource.size() / 2);
  std::memcpy(words.data(), resource.data(), words.size() * 2);
  // The resource compiler may pad the end to a 32-bit boundary.
  if (words.size() == built.size() + 1 && words.back() == 0) words.pop_back();
  // windres writes a window class given by name in capitals; the system does not mind.
  const std::u16string_view progressClass = u"msctls_progress32";
  const auto classAt =
      std::search(built.begin(), built.end(), progressClass.begin(), progressClass.end()) -
      built.begin();
  for (std::size_t i = 0; i < std::min(words.size(), built.size()); ++i) {
    uint16_t word = words[i];
    const auto offset = static_cast<std::ptrdiff_t>(i) - classAt;
    if (offset >= 0 && offset < static_cast<std::ptrdiff_t>(progressClass.size()) && word >= 'A' &&
        word <= 'Z') {
      word = static_cast<uint16_t>(word - 'A' + 'a');
    }
    ASSERT_EQ(word, built[i]) << "first difference at word " << i;
  }
  EXPECT_EQ(words.size(), built.size());
}

// The image the Update request locates is res/firmware.bin, byte for byte, every time.
TEST(Win32Resources, TheFirmwareImageIsTheBinResource) {
  std::ifstream file(QX_SOURCE_DIR "/QuibexUpdateAP/res/firmware.bin", std::ios::binary);
  ASSERT_TRUE(file) << "cannot read res/firmware.bin";
  const std::vector<uint8_t> expected{std::istreambuf_iterator<char>(file), {}};
  const std::span<const uint8_t> image = EmbeddedFirmwareImage();
  ASSERT_EQ(image.size(), 29121u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin(), expected.end()));
  EXPECT_EQ(EmbeddedFirmwareImage().data(), image.data());
}

// Everything but the texts and the manifest is stored under Chinese (Taiwan) and found without
// a language; the string blocks exist in three languages.
TEST(Win32Resources, EachResourceUnderItsLanguages) {
  struct Case {
    const char* what;
    LPCWSTR type;
    LPCWSTR name;
    std::set<int> languages;
  };
  const Case cases[] = {
      {"dialog", RT_DIALOG, MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), {0x0404}},
      {"icon group", RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME), {0x0404}},
      {"firmware", L"BIN", MAKEINTRESOURCEW(IDR_FIRMWARE), {0x0404}},
      {"manifest", RT_MANIFEST, MAKEINTRESOURCEW(1), {0x0409}},
      {"strings 992-1007", RT_STRING, MAKEINTRESOURCEW(63), {0x0000, 0x0404, 0x0411}},
      {"strings 1008-1023", RT_STRING, MAKEINTRESOURCEW(64), {0x0000, 0x0404, 0x0411}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Languages(c.type, c.name), c.languages) << c.what;
    EXPECT_FALSE(ResourceBytes(c.type, c.name).empty()) << c.what;
  }
}

// Nine images: 48, 32 and 16 pixels, each in 16 colours, 256 colours and 24-bit colour.
TEST(Win32Resources, TheIconGroupHasNineImages) {
  const std::vector<uint8_t> group = ResourceBytes(RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME));
  ASSERT_GE(group.size(), 6u);
  const auto word = [&](std::size_t at) { return group[at] | (group[at + 1] << 8); };
  const int count = word(4);
  ASSERT_EQ(group.size(), 6u + 14u * static_cast<std::size_t>(count));
  std::set<std::pair<int, int>> images;  // (pixels, bits per pixel)
  for (int i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 14 * static_cast<std::size_t>(i);
    images.emplace(group[entry] == 0 ? 256 : group[entry], word(entry + 6));
  }
  const std::set<std::pair<int, int>> expected = {{48, 4},  {48, 8}, {48, 24}, {32, 4}, {32, 8},
                                                  {32, 24}, {16, 4}, {16, 8},  {16, 24}};
  EXPECT_EQ(images, expected);
}

// The manifest asks for version 6 of the common controls, for this build's processor, and says
// that the program follows the DPI of each monitor (without it the system stretches the dialog's
// bitmap on a high-DPI screen, and the text comes out blurred).
TEST(Win32Resources, TheManifestAsksForCommonControlsSixAndPerMonitorDpi) {
  const std::vector<uint8_t> bytes = ResourceBytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
  const std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find(sizeof(void*) == 8 ? "processorArchitecture=\"amd64\""
                                             : "processorArchitecture=\"x86\""),
            std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
}

// The programs as built, each read from its file as Explorer and the loader read it.
struct BuiltProgram {
  const char* path;
  std::wstring originalFilename;  // the name it is shipped under
  std::wstring internalName;
};

std::vector<BuiltProgram> BuiltPrograms() {
  const std::wstring arch = sizeof(void*) == 8 ? L"x64" : L"x86";
  return {
      {QX_PROGRAM_PATH, L"QuibexUpdateAP-" + arch + L".exe", L"QuibexUpdateAP"},
      {QX_DEMO_PATH, L"QuibexUpdateAP-demo.exe", L"QuibexUpdateAP-demo"},
      {QX_CLI_PATH, L"quibexupdateap-cli-" + arch + L".exe", L"quibexupdateap-cli"},
  };
}

std::vector<uint8_t> VersionBlockOf(const char* path) {
  const std::wstring windows = test::WindowsPath(path);
  const DWORD size = GetFileVersionInfoSizeW(windows.c_str(), nullptr);
  std::vector<uint8_t> block(size);
  if (size == 0 || !GetFileVersionInfoW(windows.c_str(), 0, size, block.data())) return {};
  return block;
}

std::string ManifestOf(const char* path) {
  const HMODULE module = LoadLibraryExW(test::WindowsPath(path).c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string manifest;
  if (const HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    manifest.assign(data, SizeofResource(module, found));
  }
  FreeLibrary(module);
  return manifest;
}

std::wstring Widen(std::string_view text) { return {text.begin(), text.end()}; }

// Every program runs with the rights of whoever starts it: without the request, the installer
// detection asks for administrator rights for a 32-bit program with "Update" in its name (a UAC
// prompt, or error 740 from a console).
TEST(Win32Resources, EveryProgramAsksToRunAsItsInvoker) {
  for (const BuiltProgram& program : BuiltPrograms()) {
    SCOPED_TRACE(program.path);
    const std::string manifest = ManifestOf(program.path);
    ASSERT_FALSE(manifest.empty());
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos);
    // Inside trustInfo's security block, where the system looks for it.
    const auto trust = manifest.find("<trustInfo");
    const auto level = manifest.find("requestedExecutionLevel");
    ASSERT_NE(trust, std::string::npos);
    EXPECT_LT(trust, level);
    EXPECT_LT(level, manifest.find("</trustInfo>"));
  }
}

// File and product version are the project's version (generated/version.hpp), the one the
// packages carry; each program names itself, what it is, the product and its makers, in one
// string table for English (United States), code page 1252.
TEST(Win32Resources, EachProgramsVersionBlockNamesIt) {
  const uint32_t versionMs = (QX_VERSION_MAJOR << 16) | QX_VERSION_MINOR;
  const uint32_t versionLs = (QX_VERSION_PATCH << 16) | QX_VERSION_TWEAK;
  const std::wstring versionText = Widen(QX_VERSION_STRING);
  std::set<std::wstring> descriptions;
  for (const BuiltProgram& program : BuiltPrograms()) {
    SCOPED_TRACE(program.path);
    std::vector<uint8_t> block = VersionBlockOf(program.path);
    ASSERT_FALSE(block.empty());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, versionMs);
    EXPECT_EQ(fixed->dwFileVersionLS, versionLs);
    EXPECT_EQ(fixed->dwProductVersionMS, versionMs);
    EXPECT_EQ(fixed->dwProductVersionLS, versionLs);

    const auto value = [&](const wchar_t* key) -> std::wstring {
      const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + key;
      wchar_t* text = nullptr;
      if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &size)) {
        ADD_FAILURE() << "no " << std::string(path.begin(), path.end());
        return {};
      }
      return text;
    };
    EXPECT_EQ(value(L"OriginalFilename"), program.originalFilename);
    EXPECT_EQ(value(L"InternalName"), program.internalName);
    EXPECT_EQ(value(L"FileVersion"), versionText);
    EXPECT_EQ(value(L"ProductVersion"), versionText);
    EXPECT_EQ(value(L"ProductName"), L"QuibexUpdateAP");
    EXPECT_EQ(value(L"CompanyName"), L"QuibexUpdateAP developers");
    EXPECT_EQ(value(L"LegalCopyright"), L"Copyright (C) 2026 QuibexUpdateAP developers");
    const std::wstring description = value(L"FileDescription");
    EXPECT_EQ(description.rfind(L"QuibexUpdateAP ", 0), 0u);
    descriptions.insert(description);
    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &size));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(*translation, 0x04E40409u);
  }
  EXPECT_EQ(descriptions.size(), BuiltPrograms().size()) << "each program says what it is";
}

}  // namespace
}  // namespace qx::res
