/*
 * family_p.h - the family of an image, for the store: the lock that the images
 * sharing pages with each other (an image, its copies and theirs) take for the
 * page steps that may free a page they share.
 *
 * Every image's page table block begins with a family slot; the first copy of
 * an image that has no family makes the family in the source's slot. The
 * block then lives until the family's last member leaves it, which frees it
 * if its image has gone before.
 */
#ifndef QORN_FAMILY_P_H
#define QORN_FAMILY_P_H

#include "Qorn.h"

struct WA::WAFAMILY {
    CRITICAL_SECTION lock;  // made when the family is made: while members > 0
    long members;           // images whose family this is; changed with atomic steps
};

#endif
