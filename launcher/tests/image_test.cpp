// The built program itself: a 64-bit windowless program that runs with the
// caller's rights and needs no library beside it.
#include <cctype>
#include <fstream>
#include <iterator>

#include "child.h"
#include "harness.h"

namespace q7::run::test {
namespace {

struct Image {
  std::string bytes;
  // Points into bytes, so bytes must not change while the headers are in use.
  const IMAGE_NT_HEADERS64* headers = nullptr;

  // Turns an address of the loaded image into a place in the file, whose sections lie at other
  // offsets. With a section at 0x1000 whose data starts at 0x400 in the file, 0x1010 gives offset
  // 0x410. An address outside the sections gives null.
  const char* at(DWORD rva) const {
    const auto* section = IMAGE_FIRST_SECTION(headers);
    for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
      if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->Misc.VirtualSize) {
        return bytes.data() + section->PointerToRawData + (rva - section->VirtualAddress);
      }
    }
    return nullptr;
  }
};

Image readImage() {
  Image image;
  std::ifstream file(launcherPath().c_str(), std::ios::binary);
  image.bytes.assign(std::istreambuf_iterator<char>(file), {});
  // A file that could not be read ends here too, with null headers, which the tests check before
  // going on.
  if (image.bytes.size() < sizeof(IMAGE_DOS_HEADER)) return image;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.bytes.data());
  if (dos->e_magic == IMAGE_DOS_SIGNATURE) {
    image.headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.bytes.data() + dos->e_lfanew);
  }
  return image;
}

Q7_TEST(isA64BitProgramWithoutAConsole) {
  const Image image = readImage();
  EXPECT_TRUE(image.headers != nullptr);
  if (image.headers == nullptr) return;
  EXPECT_EQ(image.headers->FileHeader.Machine, WORD{IMAGE_FILE_MACHINE_AMD64});
  EXPECT_EQ(image.headers->OptionalHeader.Subsystem, WORD{IMAGE_SUBSYSTEM_WINDOWS_GUI});
}

// A DLL of the compiler's runtime would have to be shipped beside it.
Q7_TEST(importsOnlySystemLibraries) {
  const Image image = readImage();
  EXPECT_TRUE(image.headers != nullptr);
  if (image.headers == nullptr) return;
  const auto& directory = image.headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.at(directory.VirtualAddress));
  int count = 0;
  // The import table ends with an entry whose Name is zero. If the table's address lies in no
  // section, the loop does not run and the count of zero fails the last check.
  for (; entry != nullptr && entry->Name != 0; ++entry, ++count) {
    std::string name = image.at(entry->Name);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Row label(std::wstring(name.begin(), name.end()));
    // Searching backwards from position 0 matches only a prefix: libstdc++-6.dll fails,
    // kernel32.dll passes. The name was put in lower case first, as DLL names ignore case.
    EXPECT_TRUE(name.rfind("lib", 0) != 0);
  }
  EXPECT_TRUE(count > 0);
}

Q7_TEST(itsManifestRunsItWithTheCallersRights) {
  // Loaded as data, the program's resources can be read without running its code or resolving its
  // imports.
  HMODULE module = LoadLibraryExW(launcherPath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  EXPECT_TRUE(module != nullptr);
  if (module == nullptr) return;
  int manifests = 0;
  EnumResourceNamesW(
      module, RT_MANIFEST,
      [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        // TRUE keeps the enumeration going, so a second manifest would be counted as well.
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);
  HRSRC resource = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
  EXPECT_TRUE(resource != nullptr);
  if (resource != nullptr) {
    // The resource carries its own size and need not end in a zero. The text is a copy, made
    // before FreeLibrary takes the memory away.
    const std::string text(static_cast<const char*>(LockResource(LoadResource(module, resource))),
                           SizeofResource(module, resource));
    EXPECT_TRUE(text.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)") !=
                std::string::npos);
  }
  FreeLibrary(module);
}

}  // namespace
}  // namespace q7::run::test
