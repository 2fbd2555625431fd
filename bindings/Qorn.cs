// Qorn.cs - the C interface of the Qorn raster-image memory library (QornC.h),
// the BMP calls on its image handles (QornBmp.h) and the file companion's
// BMP, TIFF and PNG calls (QornFiles.h) for C# and the other .NET languages:
// add this file to a project. Every call is cdecl and
// returns a status; handles are IntPtr, given back with their Free call.
//
// Libraries: Library names the one that holds the QornC_* calls and
// BmpLibrary the one that holds the QornBmp_* and QornFiles_* calls: on
// Windows both are QornC.dll, the DLL for callers other than C++; compiled
// with the symbol QORN_SHARED_OBJECTS defined (mcs -define:QORN_SHARED_OBJECTS)
// they are "Qorn" and "QornBmp", which find libQorn.so and libQornBmp.so on
// Linux.
//
// File names: QornBmp.ReadImage and WriteImage take a string and pass it as
// UTF-8, which the library takes on every system; the W calls (Windows only)
// pass it as UTF-16.
//
// Text: StatusText and QornBmp.Message give the library's own words as a
// string; the library keeps the text, so the calls return an IntPtr below.

using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Qorn
{
    public enum Status
    {
        Ok = 0,
        BadArgument = 1, // a null handle or pointer, a size, type code or band the call refuses
        NoMemory = 2,    // memory exhausted
        Outside = 3,     // pixel coordinates outside the image
        WrongType = 4,   // the call does not serve this image type, or two images' types differ
        ReadOnly = 5,    // a write through a view made for reading
        Failed = 6,      // a failure inside the library that none of the above describes
        BadHandle = 7    // a handle of another kind than the call takes, or one already freed
    }

    // The image type codes and raster operations of QornC.h.
    public static class ImageType
    {
        public const int Bilevel = 1, Colour16 = 2, Colour256 = 4, Gray = 8, Rgb = 16;
    }

    public static class Rop
    {
        public const int Clear = 0, Nor = 1, NotSrcAndDst = 2, NotSrc = 3, SrcAndNotDst = 4, NotDst = 5, Xor = 6,
                         Nand = 7, And = 8, Xnor = 9, Dst = 10, NotSrcOrDst = 11, Src = 12, SrcOrNotDst = 13, Or = 14,
                         Set = 15;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Color
    {
        public byte Red, Green, Blue, Flags;
        public Color(byte red, byte green, byte blue) { Red = red; Green = green; Blue = blue; Flags = 0; }
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Info
    {
        public int Type, Width, Height, Bpp, BytesPerLine, BandSize, Bands, PaletteSize;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct MemInfo
    {
        public uint Bands, PageBytes, BandsWithPage, PagesAlone, PagesShared, BytesAlone, BytesToWrite;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct DibHeader
    {
        public uint Size;
        public int Width, Height;
        public ushort Planes, BitCount;
        public uint Compression, SizeImage;
        public int XPelsPerMeter, YPelsPerMeter;
        public uint ClrUsed, ClrImportant;
    }

    // A caller's rows: the first at Bits, each next Stride bytes on; with
    // BottomUp nonzero the first is the rectangle's bottom row.
    [StructLayout(LayoutKind.Sequential)]
    public struct Rows
    {
        public IntPtr Bits;
        public IntPtr Stride; // ptrdiff_t
        public int BottomUp;
    }

    public static class QornC
    {
#if QORN_SHARED_OBJECTS
        public const string Library = "Qorn";
#else
        public const string Library = "QornC";
#endif
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_StatusText")]
        static extern IntPtr StatusTextPointer(Status status);
        public static string StatusText(Status status) { return Marshal.PtrToStringAnsi(StatusTextPointer(status)); }

        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetVersion")]
        public static extern Status GetVersion(out int major, out int minor, out int patch, out IntPtr text);

        // Images
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_MakeImage")]
        public static extern Status MakeImage(int type, int width, int height, Color[] palette, out IntPtr image);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_CopyImage")]
        public static extern Status CopyImage(IntPtr source, out IntPtr copy);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_FreeImage")]
        public static extern Status FreeImage(IntPtr image);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetInfo")]
        public static extern Status GetInfo(IntPtr image, out Info info);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetMemInfo")]
        public static extern Status GetMemInfo(IntPtr image, out MemInfo info);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Copy")]
        public static extern Status Copy(IntPtr dst, int dstX, int dstY, IntPtr src, int srcX, int srcY, int cx, int cy,
                                         int rop);

        // Pixels in and out through a caller's rows
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_MakeImageFromRows")]
        public static extern Status MakeImageFromRows(int type, int width, int height, ref Rows rows, Color[] palette,
                                                      out IntPtr image);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_PutRows")]
        public static extern Status PutRows(IntPtr image, int x, int y, int cx, int cy, ref Rows rows);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetRows")]
        public static extern Status GetRows(IntPtr image, int x, int y, int cx, int cy, ref Rows rows);
        // dib: an address that is a multiple of 4 (a byte[] is).
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_MakeImageFromDIB")]
        public static extern Status MakeImageFromDIB(byte[] dib, UIntPtr bytes, out IntPtr image);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetDIBSize")]
        public static extern Status GetDIBSize(IntPtr image, out UIntPtr bytes);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetDIB")]
        public static extern Status GetDIB(IntPtr image, byte[] dib, UIntPtr bytes);

        // Pixel accessor
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_OpenPixels")]
        public static extern Status OpenPixels(IntPtr image, int write, out IntPtr pixels);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_FreePixels")]
        public static extern Status FreePixels(IntPtr pixels);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetPixel")]
        public static extern Status GetPixel(IntPtr pixels, int x, int y, out byte first, out byte second,
                                             out byte third);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_SetPixel")]
        public static extern Status SetPixel(IntPtr pixels, int x, int y, byte first, byte second, byte third);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetRow")]
        public static extern Status GetRow(IntPtr pixels, int y, out IntPtr row);

        // Band window
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_OpenBand")]
        public static extern Status OpenBand(IntPtr image, int first, int count, int write, out IntPtr band);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetBandRows")]
        public static extern Status GetBandRows(IntPtr band, out IntPtr rows, out int stride, out int count);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_FreeBand")]
        public static extern Status FreeBand(IntPtr band);

        // DIB band view
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_OpenDIB")]
        public static extern Status OpenDIB(IntPtr image, out IntPtr dib);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_FreeDIB")]
        public static extern Status FreeDIB(IntPtr dib);
        // header: a DibHeader (Marshal.PtrToStructure), then two colours and the rows.
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_GetDIBBand")]
        public static extern Status GetDIBBand(IntPtr dib, int b, out IntPtr header, out int x, out int y);

        // Row converters: count pixels of src from pixel start (1- and 4-bit
        // sources) into dst, one byte or three (blue, green, red) a pixel.
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_1_To_8")]
        public static extern Status Conv_1_To_8(byte[] src, int start, int count, byte[] dst);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_4_To_8")]
        public static extern Status Conv_4_To_8(byte[] src, int start, int count, byte[] dst);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_1_To_Gray")]
        public static extern Status Conv_1_To_Gray(byte[] src, int start, int count, byte[] dst);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_4_To_Gray")]
        public static extern Status Conv_4_To_Gray(byte[] src, int start, int count, byte[] dst, Color[] palette);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_8_To_Gray")]
        public static extern Status Conv_8_To_Gray(byte[] src, int start, int count, byte[] dst, Color[] palette);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_RGB_To_Gray")]
        public static extern Status Conv_RGB_To_Gray(byte[] src, int start, int count, byte[] dst);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_1_To_RGB")]
        public static extern Status Conv_1_To_RGB(byte[] src, int start, int count, byte[] dst);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_4_To_RGB")]
        public static extern Status Conv_4_To_RGB(byte[] src, int start, int count, byte[] dst, Color[] palette);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_8_To_RGB")]
        public static extern Status Conv_8_To_RGB(byte[] src, int start, int count, byte[] dst, Color[] palette);
        [DllImport(Library, CallingConvention = Cdecl, EntryPoint = "QornC_Conv_Gray_To_RGB")]
        public static extern Status Conv_Gray_To_RGB(byte[] src, int start, int count, byte[] dst);
    }

    // The BMP companion's status codes and its calls on image handles.
    public static class QornBmp
    {
#if QORN_SHARED_OBJECTS
        public const string BmpLibrary = "QornBmp";
#else
        public const string BmpLibrary = "QornC";
#endif
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        public const int Ok = 0, ErrArgument = 1, ErrOpen = 2, ErrIo = 3, ErrNotBmp = 4, ErrHeader = 5,
                         ErrUnsupported = 6, ErrTooLarge = 7, ErrTruncated = 8, ErrMemory = 9, ErrData = 10;

        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornBmp_Message")]
        static extern IntPtr MessagePointer(int status);
        public static string Message(int status) { return Marshal.PtrToStringAnsi(MessagePointer(status)); }

        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornBmp_ReadImage")]
        static extern int ReadImage(byte[] name, out IntPtr image);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornBmp_WriteImage")]
        static extern int WriteImage(byte[] name, IntPtr image);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornBmp_ReadImageMemory")]
        public static extern int ReadImageMemory(byte[] data, UIntPtr bytes, out IntPtr image);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornBmp_ReadImageW", CharSet = CharSet.Unicode)]
        public static extern int ReadImageW(string name, out IntPtr image);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornBmp_WriteImageW", CharSet = CharSet.Unicode)]
        public static extern int WriteImageW(string name, IntPtr image);

        internal static byte[] Utf8(string name) { return Encoding.UTF8.GetBytes(name + "\0"); }
        public static int ReadImage(string name, out IntPtr image) { return ReadImage(Utf8(name), out image); }
        public static int WriteImage(string name, IntPtr image) { return WriteImage(Utf8(name), image); }
    }

    // The file companion's status codes (past QornBmp's, which it shares),
    // formats and TIFF compressions, and its calls on image handles; it is
    // served by the BMP companion's library.
    public static class QornFiles
    {
        const string BmpLibrary = QornBmp.BmpLibrary;
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        public const int ErrData = 10, ErrFormat = 11, ErrCompression = 12, ErrSamples = 13, ErrColours = 14,
                         ErrPlanar = 15, ErrPage = 16;
        public const int Bmp = 1, Tiff = 2, Png = 3;
        public const int Default = 0, None = 1, CcittMh = 2, CcittG3 = 3, CcittG4 = 4, Lzw = 5, Deflate = 8,
                         PackBits = 32773;

        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_Message")]
        static extern IntPtr MessagePointer(int status);
        public static string Message(int status) { return Marshal.PtrToStringAnsi(MessagePointer(status)); }

        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_ReadImage")]
        static extern int ReadImage(byte[] name, int page, out IntPtr image);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_PageCount")]
        static extern int PageCount(byte[] name, out int pages);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_WriteImage")]
        static extern int WriteImage(byte[] name, IntPtr image, int format, int compression);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_WriteTiffImages")]
        static extern int WriteTiffImages(byte[] name, IntPtr[] images, int count, int compression);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_ReadImageMemory")]
        public static extern int ReadImageMemory(byte[] data, UIntPtr bytes, int page, out IntPtr image);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_ReadImageW",
                   CharSet = CharSet.Unicode)]
        public static extern int ReadImageW(string name, int page, out IntPtr image);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_PageCountW",
                   CharSet = CharSet.Unicode)]
        public static extern int PageCountW(string name, out int pages);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_WriteImageW",
                   CharSet = CharSet.Unicode)]
        public static extern int WriteImageW(string name, IntPtr image, int format, int compression);
        [DllImport(BmpLibrary, CallingConvention = Cdecl, EntryPoint = "QornFiles_WriteTiffImagesW",
                   CharSet = CharSet.Unicode)]
        public static extern int WriteTiffImagesW(string name, IntPtr[] images, int count, int compression);

        public static int ReadImage(string name, int page, out IntPtr image)
        {
            return ReadImage(QornBmp.Utf8(name), page, out image);
        }
        public static int PageCount(string name, out int pages) { return PageCount(QornBmp.Utf8(name), out pages); }
        public static int WriteImage(string name, IntPtr image, int format, int compression)
        {
            return WriteImage(QornBmp.Utf8(name), image, format, compression);
        }
        public static int WriteTiffImages(string name, IntPtr[] images, int compression)
        {
            return WriteTiffImages(QornBmp.Utf8(name), images, images.Length, compression);
        }
    }
}
