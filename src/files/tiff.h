/*
 * tiff.h - the TIFF container of the file companion: a page of a file read
 * into a new image, the pages counted, and images written as the pages of a
 * new file. The compressions come from the table of codec.h.
 */
#ifndef QORN_FILES_TIFF_H
#define QORN_FILES_TIFF_H

#include "files/file.h"

#include "QornFiles.h"

#include <cstddef>

namespace qfiles {

/* The first bytes of a TIFF file (either byte order), of at least 4 bytes. */
bool LooksLikeTiff(const unsigned char* head, std::size_t bytes);

int ReadTiff(qbmp::Source& source, int page, WA** image);
int CountTiffPages(qbmp::Source& source, int* pages);
/* Whether count images can be pages with compression (a QORNFILES_ code):
 * QORNBMP_OK, _ERR_ARGUMENT for a type code outside the five, or
 * QORNFILES_ERR_COMPRESSION. */
int CheckTiffPages(WA* const* images, int count, int compression);
/* count images as pages, each with compression, checked as above. */
int WriteTiff(qbmp::Sink& sink, WA* const* images, int count, int compression);

}  // namespace qfiles

#endif
