/*
 * files.cpp - the companion's calls over every format (QornFiles.h): the
 * format of a file told by its first bytes, the format of a new file by the
 * caller, and the status codes in words.
 */
#include "QornFiles.h"

#include "files/file.h"
#include "files/format.h"
#include "files/png.h"
#include "files/tiff.h"

#include <algorithm>
#include <cstring>

namespace {

enum class Format { Bmp, Tiff, Png, Unknown };

int Recognise(qbmp::Source& source, Format& format) {
    unsigned char head[8] = {};
    const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(source.Size(), sizeof head));
    if (!source.ReadAt(0, head, bytes)) return QORNBMP_ERR_IO;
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

int Read(qbmp::Source& source, int page, WA** image) {
    Format format;
    const int status = Recognise(source, format);
    if (status != QORNBMP_OK) return status;
    if (format == Format::Tiff) return qfiles::ReadTiff(source, page, image);
    if (format == Format::Unknown) return QORNFILES_ERR_FORMAT;
    if (page != 0) return QORNFILES_ERR_PAGE;
    return format == Format::Bmp ? qbmp::ReadBmp(source, image) : qfiles::ReadPng(source, image);
}

}  // namespace

extern "C" {

int QornFiles_Read(const char* path, WA** image) { return QornFiles_ReadPage(path, 0, image); }

int QornFiles_ReadPage(const char* path, int page, WA** image) {
    if (!image) return QORNBMP_ERR_ARGUMENT;
    *image = nullptr;
    if (!path) return QORNBMP_ERR_ARGUMENT;
    qbmp::Source source;
    const int status = source.Open(path);
    return status == QORNBMP_OK ? Read(source, page, image) : status;
}

int QornFiles_ReadMemory(const void* data, size_t bytes, int page, WA** image) {
    if (!image) return QORNBMP_ERR_ARGUMENT;
    *image = nullptr;
    if (!data && bytes) return QORNBMP_ERR_ARGUMENT;
    qbmp::Source source(data, bytes);
    return Read(source, page, image);
}

int QornFiles_PageCount(const char* path, int* pages) {
    if (!path || !pages) return QORNBMP_ERR_ARGUMENT;
    *pages = 0;
    qbmp::Source source;
    int status = source.Open(path);
    Format format = Format::Unknown;
    if (status == QORNBMP_OK) status = Recognise(source, format);
    if (status != QORNBMP_OK) return status;
    if (format == Format::Tiff) return qfiles::CountTiffPages(source, pages);
    if (format == Format::Unknown) return QORNFILES_ERR_FORMAT;
    *pages = 1;
    return QORNBMP_OK;
}

int QornFiles_Write(const char* path, WA* image, int format, int compression) {
    if (!path || !image) return QORNBMP_ERR_ARGUMENT;
    if (format == QORNFILES_TIFF) return QornFiles_WriteTiffPages(path, &image, 1, compression);
    if (format != QORNFILES_BMP && format != QORNFILES_PNG) return QORNBMP_ERR_ARGUMENT;
    if (compression != QORNFILES_DEFAULT) return QORNFILES_ERR_COMPRESSION;
    if (format == QORNFILES_BMP && !qbmp::BmpWritable(*image)) return QORNBMP_ERR_ARGUMENT;
    if (format == QORNFILES_PNG && !qfiles::PngWritable(*image)) return QORNBMP_ERR_ARGUMENT;
    qbmp::Sink sink;
    int status = sink.Create(path);
    if (status == QORNBMP_OK)
        status = format == QORNFILES_BMP ? qbmp::WriteBmp(sink, *image) : qfiles::WritePng(sink, *image);
    return status == QORNBMP_OK ? sink.Finish() : status;
}

int QornFiles_WriteTiffPages(const char* path, WA* const* images, int count, int compression) {
    if (!path || !images || count < 1 || count > 65535) return QORNBMP_ERR_ARGUMENT;
    qbmp::Sink sink;
    int status = sink.Create(path);
    if (status == QORNBMP_OK) status = qfiles::WriteTiff(sink, images, count, compression);
    return status == QORNBMP_OK ? sink.Finish() : status;
}

const char* QornFiles_Message(int status) {
    switch (status) {
    case QORNBMP_ERR_ARGUMENT:
        return "a null pointer, a page count or format out of range, or an image of a type that the format does not "
               "hold";
    case QORNBMP_ERR_NOT_BMP: return "not a BMP file: no BM signature";
    case QORNBMP_ERR_HEADER:
        return "a header or directory field is out of range, contradicts another, or the directories loop";
    case QORNBMP_ERR_UNSUPPORTED:
        return "a kind of file that is not read: a compressed or 16- or 32-bit BMP, or a 64-bit TIFF";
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
