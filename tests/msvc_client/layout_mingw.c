/*
 * layout_mingw.c - the layout table of the C records as the mingw compiler
 * lays them out, for comparison with the Visual C++ ABI client's.
 */
#include <stdio.h>

#include "layout_table.h"

int main(void) {
    static char table[4096];
    const int length = LayoutTable(table);
    fwrite(table, 1, (size_t)length, stdout);
    return 0;
}
