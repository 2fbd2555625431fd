/*
 * rows_io.h - the argument checks of the row transfer (rows_io.cpp) and of
 * packed DIBs (dib.cpp), for the layers above them that must tell arguments
 * the transfer refuses from a transfer that ran out of memory: each is true
 * exactly when the call it names would get past its checks; and the filling
 * of a new image that FromDIB shares with FromRows.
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
/* WA::FromDIB(dib, bytes) (dib.cpp). */
bool DIBFits(const BITMAPINFOHEADER* dib, std::size_t bytes);

/* WA::FromRows with the caller's bits combined through rop (WA_ROP_SRC or,
 * for bilevel rows, WA_ROP_NOTSRC), for FromDIB; nothing is left behind when
 * it fails. */
WA* FromRowsThrough(int type, int width, int height, const WAROWS& rows, const PALETTEENTRY* palette, int rop);

}  // namespace qxfer

#endif
