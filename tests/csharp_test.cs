// csharp_test.cs - the declarations of bindings/Qorn.cs from C# under mono,
// against the library: a bilevel page drawn through the pixel accessor and a
// band window, copied with its pages shared, a rectangle combined into the
// copy by XOR, a row converted, the copy exported as a DIB and as a BMP file
// (with a UTF-8 name) and read back, each checked pixel by pixel, and as the
// first of two pages of a Group 4 TIFF file, read back as the same DIB. Exit code 0
// when every check holds; each failed check is printed.
using System;
using System.IO;
using System.Runtime.InteropServices;
using Qorn;

static class CsharpTest
{
    static int failures;

    static void Check(bool holds, string what)
    {
        if (holds) return;
        Console.WriteLine("FAIL: " + what);
        ++failures;
    }

    static void Ok(Status status, string call)
    {
        if (status != Status.Ok) throw new Exception(call + ": " + QornC.StatusText(status));
    }

    static int Pattern(int x, int y) { return ((x / 3) ^ (y / 5)) & 1; }

    static int Main(string[] args)
    {
        // The records as the C compiler lays them out.
        Check(Marshal.SizeOf(typeof(Info)) == 32 && Marshal.SizeOf(typeof(MemInfo)) == 28, "Info, MemInfo sizes");
        Check(Marshal.SizeOf(typeof(DibHeader)) == 40 && Marshal.SizeOf(typeof(Color)) == 4, "DibHeader, Color sizes");
        Check(Marshal.SizeOf(typeof(Rows)) == 3 * IntPtr.Size, "Rows size");

        const int W = 500, H = 700;
        IntPtr page, pen, band, copy, stamp;
        Ok(QornC.MakeImage(ImageType.Bilevel, W, H, null, out page), "MakeImage");
        Info info;
        Ok(QornC.GetInfo(page, out info), "GetInfo");
        Check(info.BytesPerLine == 64 && info.Bands > 1, "geometry of the page");

        // Rows 0 to 9 through the accessor, the rest band by band in place.
        Ok(QornC.OpenPixels(page, 1, out pen), "OpenPixels");
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < W; ++x) Ok(QornC.SetPixel(pen, x, y, (byte)Pattern(x, y), 0, 0), "SetPixel");
        Ok(QornC.FreePixels(pen), "FreePixels");
        for (int b = 0; b < info.Bands; ++b) {
            Ok(QornC.OpenBand(page, b * info.BandSize, info.BandSize, 1, out band), "OpenBand");
            IntPtr rows;
            int stride, count;
            Ok(QornC.GetBandRows(band, out rows, out stride, out count), "GetBandRows");
            for (int r = 0; r < count; ++r) {
                int y = b * info.BandSize + r;
                if (y < 10) continue;
                byte[] row = new byte[stride];
                for (int x = 0; x < W; ++x)
                    if (Pattern(x, y) != 0) row[x / 8] |= (byte)(0x80 >> (x % 8));
                Marshal.Copy(row, 0, rows + r * stride, stride);
            }
            Ok(QornC.FreeBand(band), "FreeBand");
        }

        // The copy shares every page; XOR of a 64 x 40 block of ones at (100, 200).
        Ok(QornC.CopyImage(page, out copy), "CopyImage");
        MemInfo mem;
        Ok(QornC.GetMemInfo(copy, out mem), "GetMemInfo");
        Check(mem.PagesShared == info.Bands, "the copy shares every page");
        Ok(QornC.MakeImage(ImageType.Bilevel, 64, 40, null, out stamp), "MakeImage");
        Ok(QornC.Copy(stamp, 0, 0, stamp, 0, 0, 64, 40, Rop.Set), "Copy SET");
        Ok(QornC.Copy(copy, 100, 200, stamp, 0, 0, 64, 40, Rop.Xor), "Copy XOR");
        Check(QornC.Copy(copy, 0, 0, stamp, 0, 0, 8, 8, 0x00CC0020) == Status.BadArgument, "a GDI raster code is refused");

        // Row 205 of the copy, converted to 24 bits.
        byte[] packed = new byte[info.BytesPerLine];
        GCHandle pin = GCHandle.Alloc(packed, GCHandleType.Pinned);
        Rows one = new Rows { Bits = pin.AddrOfPinnedObject(), Stride = (IntPtr)info.BytesPerLine, BottomUp = 1 };
        Ok(QornC.GetRows(copy, 0, 205, W, 1, ref one), "GetRows");
        pin.Free();
        byte[] rgb = new byte[3 * W];
        Ok(QornC.Conv_1_To_RGB(packed, 0, W, rgb), "Conv_1_To_RGB");
        for (int x = 0; x < W; ++x) {
            int expected = Pattern(x, 205) ^ (x >= 100 && x < 164 ? 1 : 0);
            Check(rgb[3 * x] == (expected != 0 ? 255 : 0), "converted pixel " + x);
        }

        // The copy as a DIB and as a BMP file, each read back.
        UIntPtr size;
        Ok(QornC.GetDIBSize(copy, out size), "GetDIBSize");
        byte[] dib = new byte[(int)size];
        Ok(QornC.GetDIB(copy, dib, size), "GetDIB");
        IntPtr fromDib, fromFile;
        Ok(QornC.MakeImageFromDIB(dib, size, out fromDib), "MakeImageFromDIB");
        string name = Path.Combine(args.Length > 0 ? args[0] : Path.GetTempPath(), "Ärger-Rechnung.bmp");
        int written = QornBmp.WriteImage(name, copy);
        Check(written == QornBmp.Ok, "WriteImage: " + QornBmp.Message(written));
        int read = QornBmp.ReadImage(name, out fromFile);
        Check(read == QornBmp.Ok && File.Exists(name), "ReadImage: " + QornBmp.Message(read));
        IntPtr p1, p2;
        Ok(QornC.OpenPixels(fromDib, 0, out p1), "OpenPixels");
        Ok(QornC.OpenPixels(fromFile, 0, out p2), "OpenPixels");
        int differ = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                byte a, b, unused;
                Ok(QornC.GetPixel(p1, x, y, out a, out unused, out unused), "GetPixel");
                Ok(QornC.GetPixel(p2, x, y, out b, out unused, out unused), "GetPixel");
                int expected = Pattern(x, y) ^ (x >= 100 && x < 164 && y >= 200 && y < 240 ? 1 : 0);
                if (a != expected || b != expected) ++differ;
            }
        Check(differ == 0, differ + " pixels differ");
        byte first, second, third;
        Check(QornC.GetPixel(p1, W, 0, out first, out second, out third) == Status.Outside, "a pixel outside");
        QornC.FreePixels(p1);
        QornC.FreePixels(p2);

        string tiff = Path.Combine(args.Length > 0 ? args[0] : Path.GetTempPath(), "Ärger-Seiten.tif");
        int status = QornFiles.WriteTiffImages(tiff, new[] { copy, stamp }, QornFiles.CcittG4);
        Check(status == QornBmp.Ok, "WriteTiffImages: " + QornFiles.Message(status));
        int pages;
        Check(QornFiles.PageCount(tiff, out pages) == QornBmp.Ok && pages == 2, "PageCount of the TIFF file");
        IntPtr fromTiff;
        status = QornFiles.ReadImage(tiff, 0, out fromTiff);
        Check(status == QornBmp.Ok, "ReadImage of the TIFF file: " + QornFiles.Message(status));
        UIntPtr tiffSize;
        Ok(QornC.GetDIBSize(fromTiff, out tiffSize), "GetDIBSize");
        byte[] tiffDib = new byte[(int)tiffSize];
        Ok(QornC.GetDIB(fromTiff, tiffDib, tiffSize), "GetDIB");
        Check(Convert.ToBase64String(tiffDib) == Convert.ToBase64String(dib), "the TIFF page's DIB is the copy's");
        QornC.FreeImage(fromTiff);
        status = QornFiles.ReadImage(tiff, 2, out fromTiff);
        Check(status == QornFiles.ErrPage && fromTiff == IntPtr.Zero,
              "a page past the last: " + QornFiles.Message(status));
        Check(QornC.FreePixels(page) == Status.BadHandle, "an image passed as a pixel accessor");

        foreach (IntPtr image in new[] { page, copy, stamp, fromDib, fromFile }) QornC.FreeImage(image);
        int major, minor, patch;
        IntPtr text;
        Ok(QornC.GetVersion(out major, out minor, out patch, out text), "GetVersion");
        Console.WriteLine("Qorn " + Marshal.PtrToStringAnsi(text) + " from C#: " +
                          (failures == 0 ? "every check holds" : failures + " checks failed"));
        return failures == 0 ? 0 : 1;
    }
}
