#pragma once
// Splitting at a separator with braces for grouping, Cyrillic-aware upper
// case, and repetition: the small text tools shared by the engine, the
// command line and the dialogs. All texts are Windows-1251.
#include "platform/Types.h"

#include <vector>

int CountTokens(const CString& text, LPCTSTR separator);
CString GetToken(const CString& text, int index, LPCTSTR separator);
CString MakeUpperRus(const CString& text);
CString RepeatString(int count, const CString& text);
// The word form that goes with the number n in Russian: 1 (21, 101...)
// takes `one`, 2-4 (22-24...) `few`, the rest (5-20, 11-14...) `many`.
const char* PluralForm(long n, const char* one, const char* few, const char* many);

class CTokenList {
public:
    CTokenList() = default;
    virtual ~CTokenList() = default;

    void SetText(LPCTSTR text);
    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Outside the list: a shared empty string.
    const CString& GetAt(int index) const;
    void RemoveAll();

private:
    char m_separator = ',';
    std::vector<CString> m_items;
};
