/*
 * rows_io.h - the argument checks of the row transfer (rows_io.cpp), for the
 * layers above it that must tell arguments the transfer refuses from a
 * transfer that ran out of memory: each is true exactly when the call it
 * names would get past its checks.
 */
#ifndef QORN_TRANSFER_ROWS_IO_H
#define QORN_TRANSFER_ROWS_IO_H

#include "Qorn.h"

#include <cstddef>

namespace qxfer {

/* WA::FromRows(type, width, height, rows, palette) and a palette that is
 * there when the type needs one: the type and size an image can have, and
 * rows that hold them. */
bool RowsImageFits(int type, int width, int height, const WAROWS& rows);
/* WA::PutRows and WA::GetRows of the rectangle on the image. */
bool RectFits(const WA& image, int x, int y, int cx, int cy, const WAROWS& rows);
/* WA::FromDIB(dib, bytes). */
bool DIBFits(const BITMAPINFOHEADER* dib, std::size_t bytes);

}  // namespace qxfer

#endif
