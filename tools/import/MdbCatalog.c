/*
 * Builds a libmdb handle's table list by hand; the list must be started before entries are added,
 * and num_catalog follows its length.
 */
#include "import/MdbCatalog.h"

void kar_mdb_catalog_start(MdbHandle* mdb)
{
    if (mdb->catalog)
        mdb_free_catalog(mdb);
    mdb->catalog = g_ptr_array_new();
    mdb->num_catalog = 0;
}

MdbCatalogEntry* kar_mdb_catalog_add(MdbHandle* mdb)
{
    MdbCatalogEntry* entry = g_malloc0(sizeof(MdbCatalogEntry));
    entry->mdb = mdb;
    g_ptr_array_add(mdb->catalog, entry);
    mdb->num_catalog++;
    return entry;
}
