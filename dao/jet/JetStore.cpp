#include "JetStore.h"

#include "platform/Cp1251.h"

namespace store::jet {
std::unique_ptr<Database> Open(const CString& path, bool) {
    throw CDaoException(daoerr::kUnsupportedFormat,
                        cp1251::Rus("Файлы Access (.mdb) пока не поддерживаются: ") + path);
}
} // namespace store::jet
