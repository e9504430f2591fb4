/*
 * Reads dates, times and yes/no words from text, and rounds halves to even. ParseDateText moves a
 * Scanner over the text, collects what it finds in a DateParts and hands that to OleDateFromParts
 * for the number. Text left over at the end makes the whole input no date, so a caller gets a
 * complete reading or nullopt.
 */
#include "DateText.h"

#include "TextFold.h"
#include "platform/OleDate.h"

#include <cmath>

namespace exprconv {
namespace {

// A position in text it does not own. Eat and Word move i only when they match, so a caller can
// try one alternative after another.
struct Scanner {
    std::string_view s;
    size_t i = 0;

    bool AtEnd() const { return i >= s.size(); }
    bool Peek(char c) const { return i < s.size() && s[i] == c; }
    bool Eat(char c) {
        if (!Peek(c))
            return false;
        ++i;
        return true;
    }
    void SkipSpaces() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            ++i;
    }
    // 1..maxDigits digits; digitsRead tells how many.
    bool Number(int maxDigits, int& value, int* digitsRead = nullptr) {
        int n = 0;
        value = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < maxDigits) {
            value = value * 10 + (s[i] - '0');
            ++i;
            ++n;
        }
        if (digitsRead)
            *digitsRead = n;
        // A longer run of digits fails instead of being split: "123" with maxDigits 2 stops before
        // the 3 and gives false.
        return n > 0 && !(i < s.size() && s[i] >= '0' && s[i] <= '9');
    }
    bool Word(std::string_view w) {
        if (s.size() - i < w.size() || !exprtext::EqualNoCase(s.substr(i, w.size()), w))
            return false;
        i += w.size();
        return true;
    }
};

int WidenYear(int year, int digits) {
    // Goes by the digits written, not the value: "29" is 2029 and "30" is 1930, while "0029" stays
    // year 29.
    if (digits <= 2)
        return year < 30 ? 2000 + year : 1900 + year;
    return year;
}

bool ParseTime(Scanner& sc, DateParts& p, bool allowAmPm) {
    if (!sc.Number(2, p.hour) || !sc.Eat(':') || !sc.Number(2, p.minute))
        return false;
    // Seconds may be left out, but a second colon demands them.
    if (sc.Eat(':') && !sc.Number(2, p.second))
        return false;
    if (allowAmPm) {
        size_t before = sc.i;
        sc.SkipSpaces();
        bool pm = sc.Word("PM");
        if (pm || sc.Word("AM")) {
            if (p.hour < 1 || p.hour > 12)
                return false;
            // The remainder turns 12 into 0 first, so 12 AM is 0, 12 PM is 12 and 3 PM is 15.
            p.hour = p.hour % 12 + (pm ? 12 : 0);
        } else {
            sc.i = before;
        }
    }
    return true;
}

} // namespace

std::optional<double> ParseDateText(std::string_view text, DateOrder order) {
    Scanner sc{text};
    sc.SkipSpaces();
    DateParts p;
    size_t start = sc.i;
    int a = 0, b = 0, c = 0, aDigits = 0, cDigits = 0;
    bool haveDate = false;
    const char sep = order == DateOrder::US ? '/' : '.';
    if (sc.Number(4, a, &aDigits)) {
        // The year-first form is taken in either order; only the form with sep depends on it,
        // "1/2/2026" being 2 January in US order and "1.2.2026" 1 February otherwise.
        if (aDigits == 4 && sc.Eat('-')) {
            if (!sc.Number(2, b) || !sc.Eat('-') || !sc.Number(2, c))
                return std::nullopt;
            p.year = a;
            p.month = b;
            p.day = c;
            haveDate = true;
        } else if (aDigits <= 2 && sc.Eat(sep)) {
            if (!sc.Number(2, b) || !sc.Eat(sep) || !sc.Number(4, c, &cDigits) || cDigits == 3)
                return std::nullopt;
            p.year = WidenYear(c, cDigits);
            p.month = order == DateOrder::US ? a : b;
            p.day = order == DateOrder::US ? b : a;
            haveDate = true;
        } else {
            // In "14:30" the 14 has been consumed as a possible day; going back lets ParseTime
            // read it as the hour.
            sc.i = start; // a time of day alone
        }
    }
    if (haveDate) {
        size_t before = sc.i;
        sc.SkipSpaces();
        // A T counts as the separator only directly after the date, with no blanks before it.
        if (sc.i == before && sc.Peek('T'))
            ++sc.i;
        if (sc.AtEnd()) {
            // the date alone
        } else if (sc.i == before || !ParseTime(sc, p, order == DateOrder::US)) {
            return std::nullopt;
        }
    } else if (!ParseTime(sc, p, order == DateOrder::US)) {
        return std::nullopt;
    }
    sc.SkipSpaces();
    if (!sc.AtEnd())
        return std::nullopt;
    // Month, day and 24-hour time ranges are not checked in this function; the parts are passed on
    // as read.
    return OleDateFromParts(p);
}

// The whole trimmed text must be one of the words, in either case; "1" or an empty text gives
// nullopt.
std::optional<bool> ParseBoolWord(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // Windows-1251 bytes of Да, Истина, Нет, Ложь.
    static const char* const yes[] = {"True", "Yes", "On", "\xC4\xE0", "\xC8\xF1\xF2\xE8\xED\xE0"};
    static const char* const no[] = {"False", "No", "Off", "\xCD\xE5\xF2", "\xCB\xEE\xE6\xFC"};
    for (const char* w : yes)
        if (exprtext::EqualNoCase(text, w))
            return true;
    for (const char* w : no)
        if (exprtext::EqualNoCase(text, w))
            return false;
    return std::nullopt;
}

double RoundHalfEven(double x) {
    double r = std::floor(x);
    double diff = x - r;
    if (diff > 0.5)
        return r + 1;
    if (diff < 0.5)
        return r;
    // Exactly halfway, the even neighbour wins: 2.5 gives 2 and 3.5 gives 4. For -2.5 the floor is
    // -3, which is odd, so the result is -2.
    return std::fmod(r, 2.0) == 0 ? r : r + 1;
}

} // namespace exprconv
