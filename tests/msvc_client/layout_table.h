/*
 * layout_table.h - the layout of every record of QornC.h as one text, a line
 * per record: its size, then each field's offset. Written without the C
 * library, so that a freestanding program prints it too; two programs built
 * by different compilers print the same text when they lay the records out
 * alike.
 */
#ifndef QORN_LAYOUT_TABLE_H
#define QORN_LAYOUT_TABLE_H

#include <stddef.h>

#include "QornC.h"

/* Appends text to the table at *end. */
static void LayoutText(char** end, const char* text) {
    while (*text) *(*end)++ = *text++;
}

static void LayoutNumber(char** end, unsigned long value) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (count) *(*end)++ = digits[--count];
}

static void LayoutField(char** end, const char* name, size_t value) {
    LayoutText(end, " ");
    LayoutText(end, name);
    LayoutText(end, "=");
    LayoutNumber(end, (unsigned long)value);
}

#define LAYOUT_RECORD(end, type) (LayoutText(end, #type), LayoutField(end, "size", sizeof(type)))
#define LAYOUT_FIELD(end, type, field) LayoutField(end, #field, offsetof(type, field))

/* Writes the table into table (4096 bytes hold it) and returns its length. */
static int LayoutTable(char* table) {
    char* end = table;
    LAYOUT_RECORD(&end, QORNC_COLOR);
    LAYOUT_FIELD(&end, QORNC_COLOR, red);
    LAYOUT_FIELD(&end, QORNC_COLOR, green);
    LAYOUT_FIELD(&end, QORNC_COLOR, blue);
    LAYOUT_FIELD(&end, QORNC_COLOR, flags);
    LayoutText(&end, "\n");
    LAYOUT_RECORD(&end, QORNC_INFO);
    LAYOUT_FIELD(&end, QORNC_INFO, type);
    LAYOUT_FIELD(&end, QORNC_INFO, width);
    LAYOUT_FIELD(&end, QORNC_INFO, height);
    LAYOUT_FIELD(&end, QORNC_INFO, bpp);
    LAYOUT_FIELD(&end, QORNC_INFO, bytesPerLine);
    LAYOUT_FIELD(&end, QORNC_INFO, bandSize);
    LAYOUT_FIELD(&end, QORNC_INFO, bands);
    LAYOUT_FIELD(&end, QORNC_INFO, paletteSize);
    LayoutText(&end, "\n");
    LAYOUT_RECORD(&end, QORNC_MEMINFO);
    LAYOUT_FIELD(&end, QORNC_MEMINFO, bands);
    LAYOUT_FIELD(&end, QORNC_MEMINFO, pageBytes);
    LAYOUT_FIELD(&end, QORNC_MEMINFO, bandsWithPage);
    LAYOUT_FIELD(&end, QORNC_MEMINFO, pagesAlone);
    LAYOUT_FIELD(&end, QORNC_MEMINFO, pagesShared);
    LAYOUT_FIELD(&end, QORNC_MEMINFO, bytesAlone);
    LAYOUT_FIELD(&end, QORNC_MEMINFO, bytesToWrite);
    LayoutText(&end, "\n");
    LAYOUT_RECORD(&end, QORNC_DIBHEADER);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, size);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, width);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, height);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, planes);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, bitCount);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, compression);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, sizeImage);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, xPelsPerMeter);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, yPelsPerMeter);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, clrUsed);
    LAYOUT_FIELD(&end, QORNC_DIBHEADER, clrImportant);
    LayoutText(&end, "\n");
    LAYOUT_RECORD(&end, QORNC_ROWS);
    LAYOUT_FIELD(&end, QORNC_ROWS, bits);
    LAYOUT_FIELD(&end, QORNC_ROWS, stride);
    LAYOUT_FIELD(&end, QORNC_ROWS, bottomUp);
    LayoutText(&end, "\n");
    LAYOUT_RECORD(&end, QORNC_STATUS);
    LayoutText(&end, "\n");
    LAYOUT_RECORD(&end, wchar_t);
    LayoutText(&end, "\n");
    return (int)(end - table);
}

#endif
