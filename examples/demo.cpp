// demo - what a document-imaging application does with Qorn, step by step.
//
// It draws an A4 page at 300 dpi (bilevel) through the pixel accessor and a
// band window, copies it (the pages are shared), changes the copy with
// rectangle copies and raster operations (only the touched bands get pages of
// their own), converts the copy into a 24-bit and an 8-bit grey image, shows
// both bilevel pages band by band through the DIB view as a display would, and
// writes the pictures as BMP files with the BMP companion (QornBmp.h) and
// the two bilevel pages once more as one Group 4 TIFF file (QornFiles.h),
// telling both sizes: the library itself writes no files.
//
//   qorn_demo [--out DIR]      (default DIR: qorn-demo-out)
#include <Qorn.h>
#include <QornBmp.h>
#include <QornFiles.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <direct.h>
#define MAKE_DIR(path) _mkdir(path)
#else
#include <sys/stat.h>
#define MAKE_DIR(path) mkdir(path, 0755)
#endif

namespace {

constexpr int kWidth = 2480;  // A4 at 300 dpi
constexpr int kHeight = 3508;
constexpr unsigned char kInk = 0;    // bit value 0: black in the bilevel palette
constexpr unsigned char kPaper = 1;  // bit value 1: white

// Raster operations: bit 2s+d of the code is the new pixel for source s and destination d.
constexpr int kRopStamp = 8;   // source AND destination: the stamp's ink lands on the page
constexpr int kRopInvert = 5;  // NOT destination
constexpr int kRopXor = 6;     // source XOR destination

// --- Drawing through the pixel accessor, in top-down page coordinates ----

class Pen {
public:
    explicit Pen(WA& image) : pix(&image, 1), height(image.GetH()) {}
    void Dot(int x, int yTop, unsigned char v) { pix.SetPixel(x, height - 1 - yTop, v, 0, 0); }
    void Fill(int x0, int y0, int x1, int y1, unsigned char v) {  // [x0, x1) x [y0, y1)
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Dot(x, y, v);
    }
    void Frame(int x0, int y0, int x1, int y1, int thick) {
        Fill(x0, y0, x1, y0 + thick, kInk);
        Fill(x0, y1 - thick, x1, y1, kInk);
        Fill(x0, y0, x0 + thick, y1, kInk);
        Fill(x1 - thick, y0, x1, y1, kInk);
    }
    // A disc, or a ring of the given thickness when thick > 0.
    void Circle(int cx, int cy, int r, int thick) {
        const long outer = long(r) * r, inner = thick > 0 ? long(r - thick) * (r - thick) : -1;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                const long d = long(x - cx) * (x - cx) + long(y - cy) * (y - cy);
                if (d <= outer && d > inner) Dot(x, y, kInk);
            }
    }
    void Triangle(int x0, int yBase, int width, int thick) {  // isosceles, apex up; hollow
        const int h = width / 2;
        for (int i = 0; i < h; ++i) {
            const int left = x0 + i, right = x0 + width - i;
            Fill(left, yBase - i - 1, left + thick, yBase - i, kInk);
            Fill(right - thick, yBase - i - 1, right, yBase - i, kInk);
        }
        Fill(x0, yBase - thick, x0 + width, yBase, kInk);
    }

private:
    WAPIX pix;
    int height;
};

void WhitenPage(WA& page) {
    // One in-place window per band: the page memory itself, no copy.
    for (int first = 0; first < page.GetH(); first += page.GetBandSize()) {
        WABAND band(&page, first, page.GetBandSize(), 2);
        const int rows = first + page.GetBandSize() > page.GetH() ? page.GetH() - first : page.GetBandSize();
        std::memset(band.GetAddress(), 0xFF, static_cast<size_t>(rows) * page.GetBPLine());
    }
}

void DrawDocument(WA& page) {
    Pen pen(page);
    pen.Frame(120, 120, kWidth - 120, kHeight - 120, 8);                       // page frame
    pen.Fill(200, 200, kWidth - 200, 420, kInk);                               // title bar
    pen.Fill(260, 260, 1300, 360, kPaper);                                     // its lettering field
    for (int x = 280; x < 1280; x += 70) pen.Fill(x, 280, x + 50, 340, kInk);  // "letters"
    pen.Fill(200, 480, kWidth - 200, 488, kInk);                               // rules
    pen.Fill(200, 3300, kWidth - 200, 3306, kInk);

    unsigned seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int line = 0; line < 22; ++line) {  // lines of "text": words as short bars
        const int y = 560 + line * 52;
        for (int x = 200; x < 1500;) {
            const int word = 40 + static_cast<int>(next() % 160);
            if (x + word > 1500) break;
            pen.Fill(x, y, x + word, y + 22, kInk);
            x += word + 26;
        }
    }
    pen.Circle(1900, 800, 260, 0);  // filled and hollow shapes
    pen.Circle(1900, 800, 180, 0);
    pen.Circle(1900, 1400, 240, 14);
    pen.Frame(1640, 1750, 2160, 2050, 14);
    pen.Fill(1720, 1830, 2080, 1970, kInk);
    pen.Triangle(1650, 2450, 500, 14);

    for (int i = 0; i <= 12; ++i) {  // a grid
        pen.Fill(200 + i * 100, 2500, 204 + i * 100, 3200, kInk);
        pen.Fill(200, 2500 + i * 58, 1404, 2504 + i * 58, kInk);
    }
}

// A buffered writing window over rows that cross band boundaries: the rows are
// copied out, drawn on as one block, and written back when the window goes.
void HatchAcrossBands(WA& page) {
    const int first = 1700, count = 420;  // image rows, bottom-up; bands of 101 rows
    WABAND window(&page, first, count, 2);
    unsigned char* rows = window.GetAddress();
    const int stride = page.GetBPLine();
    for (int r = 0; r < count; ++r)
        for (int x = 200; x < 1500; ++x) {
            const bool hatch = ((x + r) / 6) % 6 == 0;
            unsigned char& byte = rows[r * stride + x / 8];
            const auto bit = static_cast<unsigned char>(0x80 >> (x % 8));
            byte = hatch ? static_cast<unsigned char>(byte & ~bit) : static_cast<unsigned char>(byte | bit);
        }
}

WA* MakeStamp() {
    WA* stamp = new WA(WA_TYPE_1, 700, 320, nullptr);
    if (!stamp) return nullptr;
    WhitenPage(*stamp);
    Pen pen(*stamp);
    pen.Frame(0, 0, 700, 320, 16);
    pen.Frame(30, 30, 670, 290, 6);
    pen.Circle(160, 160, 90, 0);
    for (int x = 300; x < 640; x += 60) pen.Fill(x, 120, x + 40, 200, kInk);
    return stamp;
}

WA* MakeChecker() {
    WA* checker = new WA(WA_TYPE_1, 900, 600, nullptr);
    if (!checker) return nullptr;
    Pen pen(*checker);
    for (int y = 0; y < 600; y += 50)
        for (int x = 0; x < 900; x += 50)
            if (((x + y) / 50) % 2 == 0) pen.Fill(x, y, x + 50, y + 50, 1);
    return checker;
}

// --- Conversion into 24-bit and grey images --------------------------------

void ConvertCopy(WA& copy, WA& rgb, WA& grey) {
    // Ink and paper of the colour version: index 0 navy, index 1 cream.
    PALETTEENTRY tint[2] = {{20, 30, 90, 0}, {250, 244, 225, 0}};
    std::vector<unsigned char> indexes(kWidth);
    WAPIX source(&copy, 0);
    for (WA* target : {&rgb, &grey}) {
        const int band = target->GetBandSize();
        for (int first = 0; first < target->GetH(); first += band) {
            WABAND window(target, first, band, 2);  // in place: one band of the target
            for (int r = 0; r < band && first + r < target->GetH(); ++r) {
                const unsigned char* bits = source.GetAccessToRow(first + r);
                unsigned char* out = window.GetAddress() + static_cast<size_t>(r) * target->GetBPLine();
                if (target == &grey) {
                    WA_Conv_1_To_Gray(bits, 0, kWidth, out);
                } else {
                    WA_Conv_1_To_8(bits, 0, kWidth, indexes.data());
                    WA_Conv_8_To_RGB(indexes.data(), 0, kWidth, out, tint);
                }
            }
        }
    }
}

// --- BMP files -------------------------------------------------------------

// Saves an image with the BMP companion, saying why when it cannot.
bool Save(WA& image, const std::string& path) {
    const int status = QornBmp_Write(path.c_str(), &image);
    if (status != QORNBMP_OK) std::printf("%s: %s\n", path.c_str(), QornBmp_Message(status));
    return status == QORNBMP_OK;
}

// Shows a bilevel image as a display would: asks the DIB view for every band
// and blits it at its point into a screen (a bilevel image of its own, in
// display rows from the top), clipping what lies above the top of the
// picture; then saves the screen with the BMP companion.
bool DisplayThroughDibs(WA& image, const std::string& path) {
    const int height = image.GetH(), stride = image.GetBPLine();
    WA screen(WA_TYPE_1, image.GetW(), height, nullptr);
    WADIB view(&image);
    for (int b = 0; b < view.GetDIBNum(); ++b) {
        POINT at{};
        BITMAPINFOHEADER* dib = view.SetDIB(b, 0, at);
        if (!dib) return false;
        auto* bits = reinterpret_cast<unsigned char*>(reinterpret_cast<RGBQUAD*>(dib + 1) + dib->biClrUsed);
        for (int r = 0; r < dib->biHeight; ++r) {  // bitmap row r counts from its bottom
            const int y = at.y + dib->biHeight - 1 - r;
            if (y < 0 || y >= height) continue;
            // Display row y from the top is image row height - 1 - y.
            screen.PutRows(0, height - 1 - y, image.GetW(), 1,
                           WAROWS{bits + static_cast<size_t>(r) * stride, stride, 1});
        }
    }
    return Save(screen, path);
}

// Saves the two bilevel pages as the pages of one Group 4 TIFF file.
bool SaveFax(WA& page, WA& copy, const std::string& path) {
    WA* pages[2] = {&page, &copy};
    const int status = QornFiles_WriteTiffPages(path.c_str(), pages, 2, QORNFILES_CCITT_G4);
    if (status != QORNBMP_OK) std::printf("%s: %s\n", path.c_str(), QornFiles_Message(status));
    return status == QORNBMP_OK;
}

// --- Report ----------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct Step {
    Clock::time_point start = Clock::now();
    void Done(const char* what) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::printf("  %-52s %8.1f ms\n", what, ms);
        start = Clock::now();
    }
};

void Report(const char* name, const WA& image) {
    WAMEMINFO m{};
    if (!image.GetMemInfo(&m)) return;
    const double flat = double(image.GetBPLine()) * image.GetH();
    std::printf(
        "  %-12s %4lu bands, %4lu with a page: %4lu alone, %4lu shared; holds %6.2f MB alone "
        "(flat image %.2f MB); a full write would add %.2f MB\n",
        name, (unsigned long)m.bands, (unsigned long)m.bandsWithPage, (unsigned long)m.pagesAlone,
        (unsigned long)m.pagesShared, m.bytesAlone / 1e6, flat / 1e6, m.bytesToWrite / 1e6);
}

int Run(const std::string& out) {
    MAKE_DIR(out.c_str());
    std::printf("Qorn demo: an A4 page at 300 dpi, %d x %d, bilevel\n\n", kWidth, kHeight);
    Step step;

    WA page(WA_TYPE_1, kWidth, kHeight, nullptr);
    Report("new page", page);
    WhitenPage(page);
    step.Done("page made and whitened through in-place band windows");
    DrawDocument(page);
    step.Done("frames, rules, text, shapes and grid drawn pixel by pixel");
    HatchAcrossBands(page);
    step.Done("hatching written through a window across 5 bands");
    Report("drawn page", page);

    WA copy(page);
    step.Done("page copied (pages shared, none copied)");
    Report("copy", copy);

    WA* stamp = MakeStamp();
    WA* checker = MakeChecker();
    if (!stamp || !checker) return 1;
    POINT origin{0, 0};
    POINT stampAt{1600, 250};   // bottom right (row 0 is the bottom of the page)
    POINT checkerAt{200, 800};  // over the lower text and the grid
    POINT headerAt{200, kHeight - 420};
    WA::Copy(copy, &stampAt, *stamp, &origin, 700, 320, kRopStamp);
    WA::Copy(copy, &checkerAt, *checker, &origin, 900, 600, kRopXor);
    WA::Copy(copy, &headerAt, page, &headerAt, kWidth - 400, 220, kRopInvert);
    delete stamp;
    delete checker;
    step.Done("copy stamped, exclusive-ored and inverted with WA::Copy");
    Report("page", page);
    Report("copy", copy);

    WA rgb(WA_TYPE_RGB, kWidth, kHeight, nullptr);
    WA grey(WA_TYPE_GRAY, kWidth, kHeight, nullptr);
    ConvertCopy(copy, rgb, grey);
    step.Done("copy converted to 24-bit and grey with WA_Conv_*");
    Report("24-bit", rgb);
    Report("grey", grey);

    const bool saved = DisplayThroughDibs(page, out + "/page.bmp") && DisplayThroughDibs(copy, out + "/copy.bmp") &&
                       Save(rgb, out + "/copy-rgb.bmp") && Save(grey, out + "/copy-grey.bmp");
    step.Done("pages shown band by band through WADIB, all saved");
    const bool faxed = saved && SaveFax(page, copy, out + "/pages-g4.tif");
    step.Done("both bilevel pages saved as one Group 4 TIFF file");
    if (!faxed) {
        std::printf("could not write the pictures into %s\n", out.c_str());
        return 1;
    }
    std::error_code error;
    const auto bmp =
        std::filesystem::file_size(out + "/page.bmp", error) + std::filesystem::file_size(out + "/copy.bmp", error);
    const auto tiff = std::filesystem::file_size(out + "/pages-g4.tif", error);
    if (!error && tiff > 0)
        std::printf(
            "\nThe two bilevel pages: %llu bytes as BMP files, %llu bytes as one Group 4 TIFF (%.0f times smaller)\n",
            static_cast<unsigned long long>(bmp), static_cast<unsigned long long>(tiff), double(bmp) / double(tiff));
    std::printf("\nPictures in %s/: page.bmp, copy.bmp, copy-rgb.bmp, copy-grey.bmp, pages-g4.tif\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out = "qorn-demo-out";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::printf("usage: %s [--out DIR]\n", argv[0]);
            return 2;
        }
    }
    try {
        return Run(out);
    } catch (const waerror&) {
        std::printf("the library ran out of memory or refused an argument\n");
        return 1;
    }
}
