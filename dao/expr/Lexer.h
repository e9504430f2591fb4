#pragma once
// Splits an expression into tokens. Keywords are names here; the parser
// tells them apart, so that a [bracketed] name is never a keyword.
#include "platform/OleVariant.h"

#include <vector>

namespace cond::detail {

enum class Tok { End, Number, String, Date, Name, Bracket, LParen, RParen, Comma, Dot, Bang, Op };

struct Token {
    Tok type = Tok::End;
    int pos = 0;       // 1-based character of the token's start
    int len = 0;       // characters of the source it covers
    CString text;      // Name, Bracket (without brackets), Op
    COleVariant value; // Number, String, Date
};

// Throws kSyntaxError for a character that belongs to no token and for an
// unclosed quote, bracket or date.
std::vector<Token> Tokenize(const CString& text);

} // namespace cond::detail
