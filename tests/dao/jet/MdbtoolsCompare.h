#pragma once
// Every row of a table as the Jet store reads it, compared with what
// mdb-export of Debian's mdbtools prints for it.
#include "JetFixtures.h"

#include "dao/Store.h"

struct CompareCounts {
    int rows = 0, values = 0, skipped = 0;
};

// Reports differences through GoogleTest failures; adds to `counts`.
void CompareTableWithMdbtools(store::Database& db, const std::string& path, const CDaoTableDefInfo& info,
                              CompareCounts& counts);
