/*
 * Byte-by-byte text helpers. Splitting exists in two forms that share their rules, free functions
 * that walk the text on every call and a list that keeps the tokens: a separator inside braces
 * does not split, the braces themselves are dropped, and empty tokens count. Braces do not nest,
 * so the first closing one ends the group. A changed rule has to change in all three walks.
 */
#include "TextUtilities.h"

#include "platform/Cp1251.h"

#include <cstdlib>

namespace {

// Only the first character separates; null or "" gives '\0', which the callers take as "do not
// split".
char SeparatorOf(LPCTSTR separator) {
    return separator && *separator ? *separator : '\0';
}

} // namespace

int CountTokens(const CString& text, LPCTSTR separator) {
    const char sep = SeparatorOf(separator);
    int count = 1;
    bool inBraces = false;
    for (char c : text) {
        if (c == '{')
            inBraces = true;
        else if (c == '}')
            inBraces = false;
        else if (c == sep && sep != '\0' && !inBraces)
            ++count;
    }
    return count;
}

// For "a,{b,c},d" and index 1 the countdown reaches 0 at the first comma, the braced comma is
// copied as text, and the next one ends the walk: "b,c".
CString GetToken(const CString& text, int index, LPCTSTR separator) {
    if (index < 0 || index >= CountTokens(text, separator))
        return {};
    const char sep = SeparatorOf(separator);
    CString result;
    int countdown = index;
    bool inBraces = false;
    for (char c : text) {
        if (c == '{') {
            inBraces = true;
        } else if (c == '}') {
            inBraces = false;
        } else if (c == sep && sep != '\0' && !inBraces) {
            if (--countdown < 0)
                break; // past the wanted token: nothing more can be copied
        } else if (countdown == 0) {
            result += c;
        }
    }
    return result;
}

CString MakeUpperRus(const CString& text) {
    CString out = text;
    for (char& ch : out)
        ch = cp1251::ToUpper(ch);
    return out;
}

CString RepeatString(int count, const CString& text) {
    CString out;
    if (count <= 0)
        return out;
    out.reserve(text.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

// Null leaves no tokens, while "" leaves one empty token, as CountTokens counts it.
void CTokenList::SetText(LPCTSTR text) {
    RemoveAll();
    if (!text)
        return;
    // One walk with the rules of CountTokens and GetToken together: asking
    // GetToken for each token in turn would walk the text once per token.
    m_items.emplace_back();
    bool inBraces = false;
    for (const char* p = text; *p; ++p) {
        if (*p == '{')
            inBraces = true;
        else if (*p == '}')
            inBraces = false;
        else if (*p == m_separator && !inBraces)
            m_items.emplace_back();
        else
            m_items.back() += *p;
    }
}

const CString& CTokenList::GetAt(int index) const {
    static const CString empty;
    return index < 0 || index >= GetCount() ? empty : m_items[index];
}

void CTokenList::RemoveAll() {
    m_items.clear();
    m_items.shrink_to_fit();
}

// The teens are excluded by the last two digits: 111 gives tens 11 and units 1, so `many`, while
// 121 takes `one`.
const char* PluralForm(long n, const char* one, const char* few, const char* many) {
    const long tens = std::labs(n) % 100;
    const long units = tens % 10;
    if (units == 1 && tens != 11)
        return one;
    if (units >= 2 && units <= 4 && (tens < 12 || tens > 14))
        return few;
    return many;
}
