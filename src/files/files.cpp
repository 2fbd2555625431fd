/*
 * files.cpp - the companion's calls over every format (QornFiles.h): the
 * format of a file told by its first bytes, the format of a new file by the
 * caller, names in UTF-8 or wide, images as WA or as C handles, and the
 * status codes in words.
 */
#include "QornFiles.h"

#include "files/file.h"
#include "files/format.h"
#include "files/png.h"
#include "files/rows.h"
#include "files/tiff.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Unknown is an answer, not a failure: Recognise returns QORNBMP_OK with it, and Read and
// CountNamed each turn it into QORNFILES_ERR_FORMAT.
enum class Format { Bmp, Tiff, Png, Unknown };

// Sets format only when it returns QORNBMP_OK, so a caller must look at the status first. It tells
// the format from at most the first eight bytes and checks no header beyond them.
int Recognise(qbmp::Source& source, Format& format) {
    unsigned char head[8] = {};
    // The smaller size is picked in 64 bits before the cast, so a huge file cannot wrap to a small
    // count where size_t is 32 bits. A 5-byte file asks for 5 bytes, and the rest of head stays
    // zero.
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(source.Size(), sizeof head));
    if (!source.ReadAt(0, head, bytes)) return QORNBMP_ERR_IO;
    // Each test is bounded by bytes, so the zeros that fill up a short file are not taken for a
    // signature. In the TIFF branch the literal "II+" supplies its closing zero as the fourth byte
    // compared; it and "MM\0+" mark 64-bit TIFF files, which thus go to the TIFF reader instead of
    // counting as unknown.
    if (bytes >= 2 && head[0] == 'B' && head[1] == 'M')
        format = Format::Bmp;
    else if (qfiles::LooksLikeTiff(head, bytes) ||
             (bytes >= 4 && (std::memcmp(head, "II+", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0)))
        format = Format::Tiff;
    else if (qfiles::LooksLikePng(head, bytes))
        format = Format::Png;
    else
        format = Format::Unknown;
    return QORNBMP_OK;
}

// Expects image to be non-null and already cleared, which ReadNamed and QornFiles_ReadMemory see
// to before they open a source.
int Read(qbmp::Source& source, int page, WA** image) {
    Format format;
    const int status = Recognise(source, format);
    if (status != QORNBMP_OK) return status;
    if (format == Format::Tiff) return qfiles::ReadTiff(source, page, image);
    // Tested before the page, so page 3 of an unknown file reports the format and not the page.
    if (format == Format::Unknown) return QORNFILES_ERR_FORMAT;
    // A BMP or PNG holds one image, index 0; TIFF has left above with its page index unchecked,
    // for ReadTiff to judge.
    if (page != 0) return QORNFILES_ERR_PAGE;
    return format == Format::Bmp ? qbmp::ReadBmp(source, image) : qfiles::ReadPng(source, image);
}

// The templates below call Native with their own name type, and overload resolution picks the
// conversion; this is the one step in which narrow and wide calls differ.
int Native(const char* name, qbmp::NativeName& native) { return qbmp::NameFromUtf8(name, native); }
#if defined(_WIN32)
int Native(const wchar_t* name, qbmp::NativeName& native) { return qbmp::NameFromWide(name, native); }
#endif

template <class Name>
int OpenNamed(const Name* name, qbmp::Source& source) {
    qbmp::NativeName native;
    const int status = Native(name, native);
    return status == QORNBMP_OK ? source.Open(native) : status;
}

template <class Name>
int ReadNamed(const Name* name, int page, WA** image) {
    // Tested apart from name, so that a call with a null name still finds *image cleared.
    if (!image) return QORNBMP_ERR_ARGUMENT;
    *image = nullptr;
    if (!name) return QORNBMP_ERR_ARGUMENT;
    qbmp::Source source;
    const int status = OpenNamed(name, source);
    return status == QORNBMP_OK ? Read(source, page, image) : status;
}

template <class Name>
int CountNamed(const Name* name, int* pages) {
    // Unlike ReadNamed, a null name leaves the caller's value untouched; *pages becomes 0 only
    // once both pointers are known to be good.
    if (!name || !pages) return QORNBMP_ERR_ARGUMENT;
    *pages = 0;
    qbmp::Source source;
    int status = OpenNamed(name, source);
    Format format = Format::Unknown;
    if (status == QORNBMP_OK) status = Recognise(source, format);
    if (status != QORNBMP_OK) return status;
    // Only a TIFF has its pages counted. For a BMP or PNG the signature alone gives 1, so a count
    // of 1 does not promise that the image can be read.
    if (format == Format::Tiff) return qfiles::CountTiffPages(source, pages);
    if (format == Format::Unknown) return QORNFILES_ERR_FORMAT;
    *pages = 1;
    return QORNBMP_OK;
}

/* count images (several only as TIFF pages) into a new file of that name. */
template <class Name>
int WriteNamed(const Name* name, WA* const* images, int count, int format, int compression) {
    // Everything that can be refused from the arguments is refused before sink.Create, so such a
    // call makes no file.
    if (!name || !images || count < 1 || count > 65535) return QORNBMP_ERR_ARGUMENT;
    // Must come before images[0] is dereferenced below, and spares CheckTiffPages and the writers
    // a null page.
    for (int i = 0; i < count; ++i)
        if (!images[i]) return QORNBMP_ERR_ARGUMENT;
    WA& image = *images[0];
    if (format == QORNFILES_TIFF) {
        // The layout of every page is checked before the file is made.
    } else if (format == QORNFILES_BMP || format == QORNFILES_PNG) {
        if (count != 1) return QORNBMP_ERR_ARGUMENT;
        if (format == QORNFILES_BMP ? !qbmp::BmpWritable(image) : !qfiles::PngWritable(image))
            return QORNBMP_ERR_ARGUMENT;
        // BMP and PNG offer no choice of compression. An image type they cannot hold is reported
        // first, as QORNBMP_ERR_ARGUMENT.
        if (compression != QORNFILES_DEFAULT) return QORNFILES_ERR_COMPRESSION;
    } else {
        return QORNBMP_ERR_ARGUMENT;
    }
    if (format == QORNFILES_TIFF) {
        // Takes the same images, count and compression as WriteTiff below.
        const int status = qfiles::CheckTiffPages(images, count, compression);
        if (status != QORNBMP_OK) return status;
    }
    qbmp::NativeName native;
    int status = Native(name, native);
    if (status != QORNBMP_OK) return status;
    qbmp::Sink sink;
    status = sink.Create(native);
    if (status != QORNBMP_OK) return status;
    // Only the three known formats get this far, so default means TIFF.
    switch (format) {
    case QORNFILES_BMP: status = qbmp::WriteBmp(sink, image); break;
    case QORNFILES_PNG: status = qfiles::WritePng(sink, image); break;
    default: status = qfiles::WriteTiff(sink, images, count, compression); break;
    }
    // Finish is called only after a complete write; a failed write keeps its own status and leaves
    // the sink unfinished.
    return status == QORNBMP_OK ? sink.Finish() : status;
}

/* The images behind count handles, or the status that refuses them. */
template <class Name>
int WriteHandles(const Name* name, QORNC_IMAGE* const* handles, int count, int format, int compression) {
    // The count is checked here as well as in WriteNamed because it sizes the vector: -1 cast to
    // size_t would ask for an enormous one.
    if (!handles || count < 1 || count > 65535) return QORNBMP_ERR_ARGUMENT;
    std::vector<WA*> images;
    // Caught here so that a failed allocation becomes a status and does not leave the extern "C"
    // functions as an exception.
    try {
        images.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return QORNBMP_ERR_MEMORY;
    }
    // A handle that yields a null image is not refused here but by WriteNamed's loop. The vector
    // holds plain pointers and frees no image.
    for (int i = 0; i < count; ++i) images[i] = WA_FromHandle(handles[i]);
    return WriteNamed(name, images.data(), count, format, compression);
}

template <class Name>
int ReadHandle(const Name* name, int page, QORNC_IMAGE** image) {
    // ReadNamed checks the pointer that HandOut passes in, not the caller's image, which goes to
    // HandOut alone.
    return qfiles::HandOut(image, [&](WA** read) { return ReadNamed(name, page, read); });
}

}  // namespace

extern "C" {

int QornFiles_Read(const char* name, int page, WA** image) { return ReadNamed(name, page, image); }

int QornFiles_ReadMemory(const void* data, size_t bytes, int page, WA** image) {
    if (!image) return QORNBMP_ERR_ARGUMENT;
    *image = nullptr;
    // Null data is accepted with a length of 0 and goes on as an empty source.
    if (!data && bytes) return QORNBMP_ERR_ARGUMENT;
    qbmp::Source source(data, bytes);
    return Read(source, page, image);
}

int QornFiles_PageCount(const char* name, int* pages) { return CountNamed(name, pages); }

int QornFiles_Write(const char* name, WA* image, int format, int compression) {
    // The address of the parameter serves as an array of one; a null image is caught by
    // WriteNamed's loop.
    return WriteNamed(name, &image, 1, format, compression);
}

int QornFiles_WriteTiffPages(const char* name, WA* const* images, int count, int compression) {
    // With the format fixed to TIFF, the limit of one image does not apply, and count may run from
    // 1 to 65535.
    return WriteNamed(name, images, count, QORNFILES_TIFF, compression);
}

int QornFiles_ReadImage(const char* name, int page, QORNC_IMAGE** image) { return ReadHandle(name, page, image); }

int QornFiles_ReadImageMemory(const void* data, size_t bytes, int page, QORNC_IMAGE** image) {
    return qfiles::HandOut(image, [&](WA** read) { return QornFiles_ReadMemory(data, bytes, page, read); });
}

int QornFiles_WriteImage(const char* name, QORNC_IMAGE* image, int format, int compression) {
    return WriteHandles(name, &image, 1, format, compression);
}

int QornFiles_WriteTiffImages(const char* name, QORNC_IMAGE* const* images, int count, int compression) {
    return WriteHandles(name, images, count, QORNFILES_TIFF, compression);
}

#if defined(_WIN32)
// The wide calls instantiate the same templates with wchar_t, so their checks, order and statuses
// match those of the UTF-8 calls.
int QornFiles_ReadW(const wchar_t* name, int page, WA** image) { return ReadNamed(name, page, image); }

int QornFiles_WriteW(const wchar_t* name, WA* image, int format, int compression) {
    return WriteNamed(name, &image, 1, format, compression);
}

int QornFiles_WriteTiffPagesW(const wchar_t* name, WA* const* images, int count, int compression) {
    return WriteNamed(name, images, count, QORNFILES_TIFF, compression);
}

int QornFiles_ReadImageW(const wchar_t* name, int page, QORNC_IMAGE** image) { return ReadHandle(name, page, image); }

int QornFiles_PageCountW(const wchar_t* name, int* pages) { return CountNamed(name, pages); }

int QornFiles_WriteImageW(const wchar_t* name, QORNC_IMAGE* image, int format, int compression) {
    return WriteHandles(name, &image, 1, format, compression);
}

int QornFiles_WriteTiffImagesW(const wchar_t* name, QORNC_IMAGE* const* images, int count, int compression) {
    return WriteHandles(name, images, count, QORNFILES_TIFF, compression);
}
#endif

// The texts here are string literals, which the caller must not free. Codes shared with the BMP
// calls are worded again where they cover more formats; a status without a case, such as
// QORNBMP_ERR_IO, falls through to QornBmp_Message.
const char* QornFiles_Message(int status) {
    switch (status) {
    case QORNBMP_ERR_ARGUMENT:
        return "a null pointer, a page count or format out of range, or an image of a type that the format does not "
               "hold";
    case QORNBMP_ERR_NOT_BMP: return "not a BMP file: no BM signature";
    case QORNBMP_ERR_HEADER:
        return "a header or directory field is out of range, contradicts another, or the directories loop";
    case QORNBMP_ERR_UNSUPPORTED:
        return "a kind of file that is not read: a BMP variant, a 64-bit TIFF, or a PNG with a critical chunk not "
               "known";
    case QORNBMP_ERR_TRUNCATED: return "the file ends before its headers, directories, palette or pixel data";
    case QORNFILES_ERR_FORMAT: return "neither a BMP, a TIFF nor a PNG file";
    case QORNFILES_ERR_COMPRESSION:
        return "a compression that is not read (JPEG and others) or not written for this format or image type";
    case QORNFILES_ERR_SAMPLES:
        return "bits a sample or samples a pixel that are not read (16-bit, floating-point, alpha in TIFF)";
    case QORNFILES_ERR_COLOURS: return "a colour space that is not read (CMYK, YCbCr, CIE Lab, a mask)";
    case QORNFILES_ERR_PLANAR: return "samples kept in separate planes, which are not read";
    case QORNFILES_ERR_PAGE: return "the file has no page of that index";
    case QORNFILES_ERR_DATA:
        return "coded pixel data that is not valid, overruns a row or ends early, or a CRC that does not match";
    default: return QornBmp_Message(status);
    }
}

}  // extern "C"
