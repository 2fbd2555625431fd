/*
 * page_store.cpp - QornC_SetPageStore, the C interface's choice of where
 * pages live (WA::SetPageStore).
 */
#include "Qorn.h"
#include "QornC.h"

static_assert(int{QORNC_STORE_GLOBAL} == int{WA_STORE_GLOBAL} &&
                  int{QORNC_STORE_PAGING_FILE} == int{WA_STORE_PAGING_FILE} &&
                  int{QORNC_STORE_SWAP_FOLDER} == int{WA_STORE_SWAP_FOLDER},
              "the C store codes are those of Qorn.h");

QORNC_STATUS QORNC_CALL QornC_SetPageStore(int store, const char* folder, size_t cache_bytes) {
    const bool known = store == QORNC_STORE_GLOBAL || store == QORNC_STORE_PAGING_FILE ||
                       (store == QORNC_STORE_SWAP_FOLDER && folder && *folder);
    if (!known) return QORNC_BAD_ARGUMENT;
    return WA::SetPageStore(store, folder, cache_bytes) ? QORNC_OK : QORNC_FAILED;  // nothing it calls throws
}
