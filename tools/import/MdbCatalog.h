#ifndef KAR_MDB_CATALOG_H
#define KAR_MDB_CATALOG_H

/* The list of tables of a libmdb handle, made by our own reader. In C: the
 * glib stand-in that libmdb carries where it is built without glib declares
 * its functions without C linkage for C++ callers. */

#include <mdbtools.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts an empty list of tables on `mdb` (freeing the one it had). */
void kar_mdb_catalog_start(MdbHandle* mdb);

/* A new zeroed entry at the end of `mdb`'s list; owned by the handle
 * (mdb_close frees it with the list). */
MdbCatalogEntry* kar_mdb_catalog_add(MdbHandle* mdb);

#ifdef __cplusplus
}
#endif

#endif
