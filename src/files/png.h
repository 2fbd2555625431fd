/*
 * png.h - the PNG format of the file companion: a file read into a new
 * image, and an image written as a new file, through zlib.
 */
#ifndef QORN_FILES_PNG_H
#define QORN_FILES_PNG_H

#include "files/file.h"

#include "QornFiles.h"

#include <cstddef>

namespace qfiles {

/* The eight-byte signature. */
bool LooksLikePng(const unsigned char* head, std::size_t bytes);
int ReadPng(qbmp::Source& source, WA** image);
/* The five types are written. */
bool PngWritable(const WA& image);
int WritePng(qbmp::Sink& sink, WA& image);

}  // namespace qfiles

#endif
