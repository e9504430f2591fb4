#pragma once
// Outputs never overwrite inputs: an exchange file, an import report or a
// scenario file is created only where it cannot land on the open database,
// on a file the database keeps beside it, or on a file the transfer reads.
#include "dao/DaoDatabase.h"

// The Russian text that refuses writing `output`, naming it and the input
// it would overwrite; empty when the path may be written. The inputs are
// the files of `database` (when given and open) and `readFiles`. Two paths
// clash when they name one file now (hard and symbolic links included) or
// when the output would be created under the very name an input takes,
// such as a journal that is not there at the moment.
CString OutputOverwritesInput(const CString& output, const CDaoDatabase* database,
                              const CStringArray& readFiles = {});
