/*
 * version_test.cpp - the version: the header's numbers and string agree, the
 * build took the same numbers from the header, the loaded library reports the
 * header's string, and the version resource of every DLL (Qorn.dll,
 * QornBmp.dll, QornC.dll) carries it too.
 */
#include <cstdio>
#include <string>

#include "checked.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Version = Checked;

// Joins the three numbers with dots and no padding, so 1, 2 and 3 give "1.2.3". Three ints and two
// dots fit easily in the 64 bytes.
std::string FromNumbers() {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d", QORN_VERSION_MAJOR, QORN_VERSION_MINOR, QORN_VERSION_PATCH);
    return text;
}

TEST_F(Version, HeaderStringIsItsNumbers) { EXPECT_EQ(std::string(QORN_VERSION_STRING), FromNumbers()); }

TEST_F(Version, BuildTookTheHeadersNumbers) { EXPECT_STREQ(QORN_PROJECT_VERSION, QORN_VERSION_STRING); }

TEST_F(Version, LibraryReportsTheHeadersVersion) {
    ASSERT_NE(WA_GetVersion(), nullptr);
    EXPECT_STREQ(WA_GetVersion(), QORN_VERSION_STRING);
}

#ifdef _WIN32
/* A string of the DLL's version resource, in its US English, Unicode table. */
std::string ResourceString(const std::string& info, const char* name) {
    // The table name is two hex numbers: language 0409, then code page 04B0, which is 1200 in
    // decimal.
    const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    // On success value points into info's own buffer, so the text is copied out on return. A
    // missing or empty string gives "", which then fails the caller's comparison.
    if (!::VerQueryValueA(info.data(), path.c_str(), &value, &length) || length == 0) return "";
    return static_cast<const char*>(value);
}

TEST_F(Version, EveryDllResourceCarriesTheVersionAndCopyright) {
    for (const char* dll : {"Qorn.dll", "QornBmp.dll", "QornC.dll"}) {
        SCOPED_TRACE(dll);
        HMODULE module = ::LoadLibraryA(dll);
        ASSERT_NE(module, nullptr);
        char path[MAX_PATH] = {};
        // The path must be read while the module is still loaded, because the handle is no use
        // after FreeLibrary. It names the very file the loader picked for the bare name.
        const DWORD pathLength = ::GetModuleFileNameA(module, path, MAX_PATH);
        ::FreeLibrary(module);
        ASSERT_GT(pathLength, 0u);
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
        ASSERT_GT(size, 0u) << path << " has no version resource";
        // This buffer must outlive the checks below, since fixed points into it.
        std::string info(size, '\0');
        ASSERT_TRUE(::GetFileVersionInfoA(path, 0, size, &info[0]));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The root block "\\" yields the fixed binary part, which is separate from the string
        // table.
        ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_GE(length, sizeof *fixed);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // Each DWORD packs two numbers, major in the high word: version 1.2 is 0x00010002.
        for (DWORD packed : {fixed->dwFileVersionMS, fixed->dwProductVersionMS}) {
            EXPECT_EQ(HIWORD(packed), QORN_VERSION_MAJOR);
            EXPECT_EQ(LOWORD(packed), QORN_VERSION_MINOR);
        }
        // The patch is the high word here; the low word is not compared.
        for (DWORD packed : {fixed->dwFileVersionLS, fixed->dwProductVersionLS})
            EXPECT_EQ(HIWORD(packed), QORN_VERSION_PATCH);

        EXPECT_EQ(ResourceString(info, "FileVersion"), QORN_VERSION_STRING);
        EXPECT_EQ(ResourceString(info, "ProductVersion"), QORN_VERSION_STRING);
        EXPECT_EQ(ResourceString(info, "OriginalFilename"), dll);
        EXPECT_EQ(ResourceString(info, "LegalCopyright"), "Copyright (c) 2026 Qorn developers");
    }
}
#endif

}  // namespace
