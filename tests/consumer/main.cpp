// An application of the installed library: checks that the library it
// loaded is the version of the header it was built with, draws through the
// pixel accessor, copies the image, stamps a rectangle into the copy and
// checks that the original kept its pixels; saves the copy with the BMP
// companion and reads it back.
#include <Qorn.h>
#include <QornBmp.h>

#include <cstdio>
#include <cstring>

int main() {
    if (std::strcmp(WA_GetVersion(), QORN_VERSION_STRING) != 0) {
        std::printf("consumer: built with Qorn %s, loaded %s\n", QORN_VERSION_STRING, WA_GetVersion());
        return 1;
    }
    try {
        WA page(WA_TYPE_1, 2480, 3508, nullptr);
        {
            WAPIX pen(&page, 1);
            for (int x = 0; x < 2480; ++x) pen.SetPixel(x, 1000, 1, 0, 0);
        }
        WA copy(page);
        POINT from{0, 1000}, to{0, 2000};
        if (!WA::Copy(copy, &to, page, &from, 2480, 1, 12)) return 1;
        WAPIX original(&page, 0), changed(&copy, 0);
        char a = 0, b = 0;
        original.GetPixel(7, 2000, &a, nullptr, nullptr);
        changed.GetPixel(7, 2000, &b, nullptr, nullptr);
        unsigned char grey[8];
        WA_Conv_1_To_Gray(changed.GetAccessToRow(2000), 0, 8, grey);
        if (a != 0 || b != 1 || grey[0] != 255) {
            std::printf("consumer: wrong pixels %d %d %d\n", a, b, grey[0]);
            return 1;
        }
        const int saved = QornBmp_Write("qorn-consumer.bmp", &copy);
        WA* back = nullptr;
        const int read = saved == QORNBMP_OK ? QornBmp_Read("qorn-consumer.bmp", &back) : saved;
        std::remove("qorn-consumer.bmp");
        if (read != QORNBMP_OK) {
            std::printf("consumer: BMP file: %s\n", QornBmp_Message(read));
            return 1;
        }
        char c = 0;
        {
            WAPIX reread(back, 0);
            reread.GetPixel(7, 2000, &c, nullptr, nullptr);
        }
        back->Release();
        if (c != 1) {
            std::printf("consumer: the BMP file lost a pixel\n");
            return 1;
        }
        std::printf("consumer ok: Qorn %s, %d bands of %d rows\n", WA_GetVersion(), WADIB::GetDIBNum(&page),
                    page.GetBandSize());
        return 0;
    } catch (const waerror&) {
        std::printf("consumer: the library refused\n");
        return 1;
    }
}
