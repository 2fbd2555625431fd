// Exports: the pixel operations, whose path through the cached row is inline
// in the header, are still exported by the library under their C++ names, so
// that a caller built against a header that declared them out of line links,
// loads and gets the same results.
#include "checked.h"

#include <cstddef>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using Exports = Checked;
using GetPixelFn = int (WAPIX::*)(int, int, char*, char*, char*);
using SetPixelFn = int (WAPIX::*)(int, int, unsigned char, unsigned char, unsigned char);

/* The library's own definition of a member function, as a member pointer (a
 * code address and a this adjustment of 0). Null when it is not exported. */
template <class Member>
Member Exported(const char* name) {
    void* code = nullptr;
#ifdef _WIN32
    code = reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("Qorn.dll"), name));
#else
    void* library = ::dlopen("libQorn.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    code = ::dlsym(library, name);
    Dl_info info{};
    if (code && (!::dladdr(code, &info) || !std::strstr(info.dli_fname, "libQorn.so"))) code = nullptr;
    ::dlclose(library);
#endif
    if (!code) return nullptr;
    struct {
        void* code;
        std::ptrdiff_t adjust;
    } bits = {code, 0};
    static_assert(sizeof bits == sizeof(Member), "member pointers are a code address and an adjustment");
    Member member;
    std::memcpy(&member, &bits, sizeof member);
    return member;
}

TEST_F(Exports, InlinePixelOperationsAreExportedAndServeTheCachedRow) {
    const auto getPixel = Exported<GetPixelFn>("_ZN5WAPIX8GetPixelEiiPcS0_S0_");
    const auto setPixel = Exported<SetPixelFn>("_ZN5WAPIX8SetPixelEiihhh");
    ASSERT_NE(getPixel, nullptr);
    ASSERT_NE(setPixel, nullptr);

    WA image(WA_TYPE_RGB, 30, 20, nullptr);
    WAPIX pix(&image, 1);
    for (int x : {4, 5})
        EXPECT_EQ((pix.*setPixel)(x, 7, 10, 20, static_cast<unsigned char>(x)), 1);  // new row, cached row
    char out[3] = {};
    EXPECT_EQ((pix.*getPixel)(5, 7, &out[0], &out[1], &out[2]), 1);
    EXPECT_EQ(out[0], 10);
    EXPECT_EQ(out[1], 20);
    EXPECT_EQ(out[2], 5);
    EXPECT_EQ((pix.*getPixel)(30, 7, &out[0], &out[1], &out[2]), 1);
    EXPECT_EQ(pix.GetAccessToRow(7)[3 * 4], 4);
}

}  // namespace
