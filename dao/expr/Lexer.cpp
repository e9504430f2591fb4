/*
 * Cuts an expression into a flat list of tokens in one pass from left to right. Each turn of the
 * main loop skips blanks, picks a branch by the first character, and moves the index past whatever
 * the token covers. The list closes with an End token, so whoever reads it can look at the current
 * token without testing for an empty list. Errors leave through Fail with a 1-based position in
 * the source text.
 */
#include "Lexer.h"

#include "DateText.h"
#include "Errors.h"
#include "TextFold.h"
#include "dao/DaoTypes.h"

#include <charconv>
#include <cmath>

namespace cond::detail {
namespace {

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
// Text is handled byte by byte, and 0xA0 is the no-break space of the single-byte Windows code
// pages, which often comes along with pasted text.
bool IsSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0xA0;
}

} // namespace

std::vector<Token> Tokenize(const CString& s) {
    std::vector<Token> out;
    const size_t n = s.size();
    size_t i = 0;
    // Offsets here count from 0 while reported positions count from 1, hence the added one.
    auto fail = [&](size_t at, const char* what) {
        Fail(daoerr::kSyntaxError, s, static_cast<int>(at + 1), what);
    };
    while (true) {
        while (i < n && IsSpace(static_cast<unsigned char>(s[i])))
            ++i;
        // A fresh token has type End, so at the end of the input it is pushed as it is, with a
        // position one past the last character.
        Token t;
        t.pos = static_cast<int>(i + 1);
        if (i >= n) {
            out.push_back(std::move(t));
            return out;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A dot opens a number only when a digit follows: ".5" is a number, while the dot in "T.F"
        // is left for the Dot token.
        if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t start = i;
            bool whole = true;
            while (i < n && IsDigit(static_cast<unsigned char>(s[i])))
                ++i;
            if (i < n && s[i] == '.') {
                whole = false;
                ++i;
                while (i < n && IsDigit(static_cast<unsigned char>(s[i])))
                    ++i;
            }
            // The exponent is taken only if it has a digit. In "2e+" the index stays on the "e",
            // so the number is 2 and the rest becomes further tokens.
            if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                size_t e = i + 1;
                if (e < n && (s[e] == '+' || s[e] == '-'))
                    ++e;
                if (e < n && IsDigit(static_cast<unsigned char>(s[e]))) {
                    whole = false;
                    i = e;
                    while (i < n && IsDigit(static_cast<unsigned char>(s[i])))
                        ++i;
                }
            }
            double d = 0;
            // from_chars ignores the locale, so the decimal separator is a dot on a Russian system
            // too. A value out of range, such as 1e999, comes back as an error code.
            auto [end, ec] = std::from_chars(s.data() + start, s.data() + i, d);
            if (ec != std::errc() || end != s.data() + i || !std::isfinite(d))
                fail(start, "неверное число");
            t.type = Tok::Number;
            // Only plain digits that fit 32 bits become an integer: 2147483647 is I4, 2147483648
            // is R8, and so are "5." and "1e3".
            if (whole && d <= 2147483647.0)
                t.value = COleVariant::I4(static_cast<std::int32_t>(d));
            else
                t.value = COleVariant::R8(d);
        } else if (c == '\'' || c == '"') {
            // The opening quote's place is kept, because an unclosed text is reported there and
            // not at the end of the input.
            size_t start = i++;
            CString text;
            while (true) {
                if (i >= n)
                    fail(start, "текст не закрыт кавычкой");
                if (static_cast<unsigned char>(s[i]) == c) {
                    // A doubled quote stands for one quote inside the text: 'it''s' yields it's.
                    // The other kind of quote needs no doubling.
                    if (i + 1 < n && static_cast<unsigned char>(s[i + 1]) == c) {
                        text += s[i];
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            t.type = Tok::String;
            t.value = COleVariant::Text(std::move(text));
        } else if (c == '#') {
            size_t close = s.find('#', i + 1);
            if (close == CString::npos)
                fail(i, "дата не закрыта знаком #");
            // Month first, as Jet reads them; a Russian dd.mm.yyyy is taken too,
            // its dots tell it apart.
            std::string_view body = std::string_view(s).substr(i + 1, close - i - 1);
            // The Russian order is tried only after the US one fails, so a text that both could
            // read is taken month first.
            auto d = exprconv::ParseDateText(body, exprconv::DateOrder::US);
            if (!d)
                d = exprconv::ParseDateText(body, exprconv::DateOrder::Russian);
            if (!d)
                fail(i, "неверная дата");
            t.type = Tok::Date;
            t.value = COleVariant::Date(*d);
            i = close + 1;
        } else if (c == '[') {
            // The name runs to the first closing bracket; there is no way to escape one inside it.
            size_t close = s.find(']', i + 1);
            if (close == CString::npos)
                fail(i, "имя не закрыто скобкой ]");
            if (close == i + 1)
                fail(i, "пустое имя");
            t.type = Tok::Bracket;
            t.text = s.substr(i + 1, close - i - 1);
            i = close + 1;
        } else if (exprtext::IsLetter(c)) {
            size_t start = i;
            while (i < n && (exprtext::IsLetter(static_cast<unsigned char>(s[i])) ||
                             IsDigit(static_cast<unsigned char>(s[i]))))
                ++i;
            t.type = Tok::Name;
            t.text = s.substr(start, i - start);
        } else if (c == '(' || c == ')' || c == ',' || c == '.' || c == '!') {
            t.type = c == '('   ? Tok::LParen
                     : c == ')' ? Tok::RParen
                     : c == ',' ? Tok::Comma
                     : c == '.' ? Tok::Dot
                                : Tok::Bang;
            ++i;
        } else if (c == '<' || c == '>') {
            t.type = Tok::Op;
            t.text = s.substr(i, 1);
            ++i;
            // Joins "<=", ">=" and "<>" only when the two characters touch; "< =" gives two
            // tokens.
            if (i < n && (s[i] == '=' || (c == '<' && s[i] == '>')))
                t.text += s[i++];
        } else if (c == '=' || c == '+' || c == '-' || c == '*' || c == '/' || c == '\\' || c == '^' ||
                   c == '&') {
            t.type = Tok::Op;
            t.text = s.substr(i, 1);
            ++i;
        } else {
            Fail(daoerr::kSyntaxError, s, static_cast<int>(i + 1), "недопустимый знак", CString(1, s[i]));
        }
        // The index already stands past the token, so for "abc" at the start this is 3 + 1 - 1 =
        // 3. Quotes, brackets and # signs count in the length, though text and value leave them
        // out.
        t.len = static_cast<int>(i + 1) - t.pos;
        out.push_back(std::move(t));
    }
}

} // namespace cond::detail
