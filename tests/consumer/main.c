/*
 * main.c - an application in C of the installed library: makes a bilevel
 * page through QornC.h, draws a row, copies the page and reads the row back
 * from the copy, reporting any failure with its status text.
 */
#include <QornC.h>

#include <stdio.h>

static int Failed(QORNC_STATUS status, const char* call) {
    if (status == QORNC_OK) return 0;
    printf("c consumer: %s: %s\n", call, QornC_StatusText(status));
    return 1;
}

int main(void) {
    QORNC_IMAGE *page = NULL, *copy = NULL;
    QORNC_PIXELS* pen = NULL;
    unsigned char bit = 0;
    const char* version = NULL;
    int x, failed = 0;
    failed |= Failed(QornC_MakeImage(QORNC_TYPE_1, 2479, 3508, NULL, &page), "QornC_MakeImage");
    failed |= Failed(QornC_OpenPixels(page, 1, &pen), "QornC_OpenPixels");
    for (x = 0; x < 2479 && !failed; ++x) failed |= Failed(QornC_SetPixel(pen, x, 1000, 1, 0, 0), "QornC_SetPixel");
    failed |= Failed(QornC_FreePixels(pen), "QornC_FreePixels");
    failed |= Failed(QornC_CopyImage(page, &copy), "QornC_CopyImage");
    failed |= Failed(QornC_OpenPixels(copy, 0, &pen), "QornC_OpenPixels");
    failed |= Failed(QornC_GetPixel(pen, 2478, 1000, &bit, NULL, NULL), "QornC_GetPixel");
    failed |= Failed(QornC_FreePixels(pen), "QornC_FreePixels");
    failed |= Failed(QornC_FreeImage(copy), "QornC_FreeImage");
    failed |= Failed(QornC_FreeImage(page), "QornC_FreeImage");
    failed |= Failed(QornC_GetVersion(NULL, NULL, NULL, &version), "QornC_GetVersion");
    if (failed || bit != 1) {
        printf("c consumer: failed (pixel %d)\n", bit);
        return 1;
    }
    printf("c consumer ok: Qorn %s\n", version);
    return 0;
}
