#include "Errors.h"

#include "dao/DaoTypes.h"
#include "platform/Cp1251.h"
#include "platform/Exceptions.h"

namespace cond::detail {

void Fail(long errorNumber, const CString& expression, int position, const char* detailUtf8,
          const CString& name) {
    using cp1251::Rus;
    // A long condition is cut around the fault, so the message stays readable.
    CString shown = expression;
    const size_t kShown = 120;
    if (shown.size() > kShown) {
        size_t from = position > 60 ? static_cast<size_t>(position - 60) : 0;
        from = std::min(from, shown.size() - kShown);
        shown =
            (from ? "\x85" : "") + shown.substr(from, kShown) + (from + kShown < shown.size() ? "\x85" : "");
    }
    // Jet's own wording opens the message; the detail says what was wrong.
    const char* opening = errorNumber == daoerr::kSyntaxError ? "Синтаксическая ошибка: "
                          : errorNumber == daoerr::kTooFewParameters ? "Слишком мало параметров: "
                                                                     : "Ошибка: ";
    CString text = Rus(opening) + Rus(detailUtf8);
    if (!name.empty())
        text += Rus(" «") + name + Rus("»");
    throw CDaoException(errorNumber, text + Rus(" в выражении «") + shown + Rus("», позиция ") +
                                         std::to_string(position) + ".");
}

} // namespace cond::detail
