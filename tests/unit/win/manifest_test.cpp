// The manifest that Ambrel.dll embeds, read back from its resources.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(WinManifest, AsInvokerWithoutUiAccessAndCommonControlsSix) {
  // Mapped as data, the DLL runs no entry point and loads no imports, yet the handle still serves
  // the resource functions below.
  HMODULE library =
      ::LoadLibraryExW(std::filesystem::path(AMBREL_LIBRARY_PATH).wstring().c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(library, nullptr);
  // A DLL's manifest: resource 2 of type RT_MANIFEST.
  HRSRC found = ::FindResourceW(library, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = ::LoadResource(library, found);
  ASSERT_NE(loaded, nullptr);
  // Resource data need not end in a NUL, so the string takes its length from SizeofResource.
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                             ::SizeofResource(library, found));
  // Parts are sought separately, so attribute order and line breaks between them may vary, while
  // each part must match byte for byte.
  for (const char* part :
       {"level=\"asInvoker\"", "uiAccess=\"false\"", "name=\"Microsoft.Windows.Common-Controls\"",
        "version=\"6.0.0.0\"", "processorArchitecture=\"x86\"",
        "publicKeyToken=\"6595b64144ccf1df\""}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
  ::FreeLibrary(library);
}

}  // namespace
