// version.cpp - the version the library was built with, for programs that
// compare it with the header they were compiled against.
#include "Qorn.h"

extern "C" const char* WA_GetVersion(void) { return QORN_VERSION_STRING; }
