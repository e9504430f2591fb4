/*
 * Translates an expression as the PostgreSQL server prints it, either a check or a default, into
 * the expression syntax used on our side, with names in brackets, dates between # signs and text
 * in double quotes. Both entry points first cut the text into tokens, and anything the tokenizer
 * does not know ends the attempt there. RuleFromCheck then rewrites the tokens one after another,
 * while DefaultFromExpression accepts a single constant; both leave constants to the same helper.
 * The result is all or nothing: a half-translated expression is not returned, but an empty
 * optional for a rule and an empty string for a default.
 */
#include "RuleText.h"

#include "platform/Cp1251.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace store::pg {

namespace {

// Name was printed in double quotes, Word was not. The difference matters later: a column called
// "true" arrives as a Name and stays a column, while a bare true is the constant.
enum class Tok { Name, Word, Number, String, Op, LParen, RParen, LBracket, RBracket, Comma, Cast };

// Types whose constants are written alike here share a kind, so date and timestamp are both Date.
// Other is what tokens that are not casts carry.
enum class CastTo { Number, Date, Text, Boolean, Other };

struct Token {
    Tok type;
    std::string text; // the name, word, digits, string contents or operator
    CastTo cast = CastTo::Other;
};

// The type names the server prints after "::", longest first, that a
// constant may be cast to without its meaning changing here.
struct KnownType {
    const char* name;
    CastTo kind;
};
// The order matters for names that start alike. If "character" stood before "character varying" it
// would match first, since a space ends a word, and "varying" would be left over as a name.
const KnownType kTypes[] = {
    {"timestamp without time zone", CastTo::Date},
    {"double precision", CastTo::Number},
    {"character varying", CastTo::Text},
    {"smallint", CastTo::Number},
    {"integer", CastTo::Number},
    {"bigint", CastTo::Number},
    {"numeric", CastTo::Number},
    {"boolean", CastTo::Boolean},
    {"character", CastTo::Text},
    {"bpchar", CastTo::Text},
    {"text", CastTo::Text},
    {"date", CastTo::Date},
};

// The conversion to unsigned char is needed because a byte above 127 may be a negative char, which
// isalnum must not be given.
bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// Splits the printed expression; nothing for anything it does not know.
std::optional<std::vector<Token>> Tokenize(std::string_view s) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == ' ') {
            ++i;
        } else if (c == '"') {
            std::string name;
            for (++i;; ++i) {
                if (i >= s.size())
                    return std::nullopt;
                // A doubled quote inside the name stands for one quote, so "a""b" gives a"b. A
                // single one ends the name, and text that runs out before it is refused.
                if (s[i] == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        name += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += s[i];
            }
            tokens.push_back({Tok::Name, name});
        } else if (c == '\'') {
            std::string text;
            for (++i;; ++i) {
                if (i >= s.size())
                    return std::nullopt;
                // Same rule as for names, with the other quote: 'it''s' gives it's.
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        text += '\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i];
            }
            tokens.push_back({Tok::String, text});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t start = i;
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'))
                ++i;
            // Without this test 1e5 would be cut into the number 1 and a word e5.
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
                return std::nullopt;
            tokens.push_back({Tok::Number, std::string(s.substr(start, i - start))});
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = i;
            while (i < s.size() && IsWordChar(s[i]))
                ++i;
            tokens.push_back({Tok::Word, std::string(s.substr(start, i - start))});
        } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
            i += 2;
            Token cast{Tok::Cast, {}};
            for (const KnownType& type : kTypes) {
                const std::string_view name = type.name;
                // The character after the match must not continue a word, so a user's type called
                // date_range is not taken for date.
                if (s.substr(i, name.size()) == name &&
                    (i + name.size() >= s.size() || !IsWordChar(s[i + name.size()]))) {
                    // The text also marks that a type was found; it stays empty when the loop ends
                    // without a match.
                    cast.text = type.name;
                    cast.cast = type.kind;
                    i += name.size();
                    break;
                }
            }
            if (cast.text.empty())
                return std::nullopt; // a type of its own (a domain, money, real...)
            // A length or precision is skipped, so numeric(10,2) gives the same token as numeric.
            if (i < s.size() && s[i] == '(') {
                while (i < s.size() && s[i] != ')')
                    ++i;
                ++i;
            }
            if (i < s.size() && s[i] == '[')
                return std::nullopt; // an array type
            tokens.push_back(cast);
        } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == ',') {
            tokens.push_back({c == '('   ? Tok::LParen
                              : c == ')' ? Tok::RParen
                              : c == '[' ? Tok::LBracket
                              : c == ']' ? Tok::RBracket
                                         : Tok::Comma,
                              std::string(1, c)});
            ++i;
        } else if (c == '<' || c == '>' || c == '=' || c == '!') {
            std::string op(1, c);
            if (i + 1 < s.size() && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>')))
                op += s[i + 1];
            if (op == "!")
                return std::nullopt;
            // Both spellings of "not equal" become <>. They have the same length, so advancing by
            // the length of op is right for either.
            tokens.push_back({Tok::Op, op == "!=" ? "<>" : op});
            i += op.size();
        } else if (c == '+' || c == '-' || c == '*') {
            // Division is left out: the server divides integers without a
            // remainder, our expressions do not.
            tokens.push_back({Tok::Op, std::string(1, c)});
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return tokens;
}

bool IsNumber(const std::string& text) {
    size_t i = text[0] == '-' ? 1 : 0;
    bool digit = false, point = false;
    for (; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])))
            digit = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

bool IsDateText(const std::string& text) {
    // "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS", as the server prints them.
    if (text.size() != 10 && text.size() != 19)
        return false;
    // Only the shape is compared, position by position. Values such as infinity, or seconds with a
    // fraction, already failed on length.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i == 4 || i == 7     ? c == '-'
                        : i == 10            ? c == ' '
                        : i == 13 || i == 16 ? c == ':'
                                             : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok)
            return false;
    }
    return true;
}

// A name as our expressions write it; nothing when Windows-1251 cannot
// hold it or brackets cannot enclose it.
std::optional<CString> BracketName(const std::string& utf8) {
    // Converting back and comparing shows whether a character was lost on the way to Windows-1251;
    // a changed name would point to another column or none.
    const CString name = cp1251::FromUtf8(utf8);
    if (name.empty() || cp1251::ToUtf8(name) != utf8 || name.find(']') != CString::npos ||
        name.find('[') != CString::npos)
        return std::nullopt;
    return "[" + name + "]";
}

// A constant: a number, a string cast to a type, or true/false.
// `allowText` admits text constants (for defaults).
std::optional<CString> Constant(const std::vector<Token>& t, size_t& i, bool allowText) {
    // The caller must pass an i that is inside t. On success i stands behind the constant and its
    // cast; after a failure its position means nothing, as the callers give up.
    if (t[i].type == Tok::Number) {
        CString out = t[i++].text;
        if (i < t.size() && t[i].type == Tok::Cast) {
            if (t[i].cast != CastTo::Number)
                return std::nullopt;
            ++i;
        }
        return out;
    }
    if (t[i].type == Tok::Word && (t[i].text == "true" || t[i].text == "false")) {
        return t[i++].text == "true" ? CString("True") : CString("False");
    }
    // A string counts only together with its cast, which decides how it is written: '-5'::integer
    // gives -5 and '2024-01-31'::date gives #2024-01-31#.
    if (t[i].type == Tok::String && i + 1 < t.size() && t[i + 1].type == Tok::Cast) {
        const std::string& text = t[i].text;
        const CastTo kind = t[i + 1].cast;
        i += 2;
        if (kind == CastTo::Number && IsNumber(text))
            return CString(text);
        if (kind == CastTo::Date && IsDateText(text))
            return "#" + text + "#";
        if (kind == CastTo::Boolean && (text == "true" || text == "false"))
            return text == "true" ? CString("True") : CString("False");
        if (kind == CastTo::Text && allowText) {
            const CString value = cp1251::FromUtf8(text);
            if (cp1251::ToUtf8(value) != text)
                return std::nullopt;
            CString quoted = "\"";
            // Our text constants stand in double quotes, so a quote inside is doubled: 5" pipe
            // becomes "5"" pipe".
            for (char c : value) {
                if (c == '"')
                    quoted += '"';
                quoted += c;
            }
            return quoted + "\"";
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<CString> RuleFromCheck(std::string_view expression) {
    auto tokens = Tokenize(expression);
    if (!tokens || tokens->empty())
        return std::nullopt;
    const std::vector<Token>& t = *tokens;
    CString out;
    // Puts a space before a piece except at the start and after an opening bracket. ((qty > 0))
    // comes out as (([qty] > 0)).
    auto put = [&out](const CString& piece) {
        if (!out.empty() && out.back() != '(' && piece != ")" && piece != ",")
            out += ' ';
        out += piece;
    };
    // Each case moves i past what it used; Constant does so through its reference.
    for (size_t i = 0; i < t.size();) {
        const Token& k = t[i];
        switch (k.type) {
        case Tok::Name: {
            auto name = BracketName(k.text);
            if (!name)
                return std::nullopt;
            put(*name);
            ++i;
            break;
        }
        case Tok::Number:
        case Tok::String: {
            auto constant = Constant(t, i, false);
            if (!constant)
                return std::nullopt;
            put(*constant);
            break;
        }
        case Tok::Word: {
            // The keywords are tested before the function check, or NOT (a) would be refused as a
            // call. Any other word with a capital, such as LIKE, is a keyword with no translation
            // here and is refused.
            const std::string& w = k.text;
            if (w == "true" || w == "false") {
                put(w == "true" ? "True" : "False");
            } else if (w == "AND" || w == "OR" || w == "NOT") {
                put(w == "AND" ? "And" : w == "OR" ? "Or" : "Not");
            } else if (w == "IS") {
                put("Is");
            } else if (w == "NULL") {
                put("Null");
            } else if (i + 1 < t.size() && t[i + 1].type == Tok::LParen) {
                return std::nullopt; // a function
            } else {
                // The server prints a plain lower-case name without quotes.
                if (std::any_of(w.begin(), w.end(),
                                [](char c) { return std::isupper(static_cast<unsigned char>(c)); }))
                    return std::nullopt;
                auto name = BracketName(w);
                if (!name)
                    return std::nullopt;
                put(*name);
            }
            ++i;
            break;
        }
        case Tok::Op:
            if (k.text == "=" && i + 4 < t.size() && t[i + 1].type == Tok::Word && t[i + 1].text == "ANY" &&
                t[i + 2].type == Tok::LParen && t[i + 3].type == Tok::Word && t[i + 3].text == "ARRAY" &&
                t[i + 4].type == Tok::LBracket) {
                // = ANY (ARRAY[a, b]) is In (a, b).
                put("In");
                out += " (";
                // Skips =, ANY, (, ARRAY and [ to reach the first element. status = ANY (ARRAY[1,
                // 2]) becomes [status] In (1, 2).
                i += 5;
                bool closed = false;
                while (i < t.size() && !closed) {
                    if (t[i].type == Tok::RBracket) {
                        // The list counts as closed only when ] is followed directly by ), and
                        // both are skipped together.
                        closed = i + 1 < t.size() && t[i + 1].type == Tok::RParen;
                        i += 2;
                        break;
                    }
                    if (t[i].type == Tok::Comma) {
                        out += ",";
                        ++i;
                        continue;
                    }
                    auto constant = Constant(t, i, false);
                    if (!constant)
                        return std::nullopt;
                    put(*constant);
                }
                if (!closed)
                    return std::nullopt;
                out += ")";
                break;
            }
            put(k.text);
            ++i;
            break;
        case Tok::LParen:
            put("(");
            ++i;
            break;
        case Tok::RParen:
            out += ")";
            ++i;
            break;
        // A cast right after a number or string was already consumed by Constant, so this case
        // sees those that follow a name, a word or a closing bracket.
        case Tok::Cast:
            // A cast of a name or a bracketed number to a number type keeps
            // the value: integers become numeric exactly.
            if (k.cast != CastTo::Number || i == 0 ||
                (t[i - 1].type != Tok::Name && t[i - 1].type != Tok::Word && t[i - 1].type != Tok::RParen))
                return std::nullopt;
            ++i;
            break;
        default:
            // Square brackets and commas have a meaning only inside the ANY list above.
            return std::nullopt;
        }
    }
    return out;
}

// An empty result means the default is not a plain constant, for example a call such as now().
CString DefaultFromExpression(std::string_view expression) {
    auto tokens = Tokenize(expression);
    if (!tokens || tokens->empty())
        return {};
    std::vector<Token> t = *tokens;
    // "(0)::numeric": the brackets around a constant mean nothing.
    if (t.size() >= 3 && t.front().type == Tok::LParen) {
        size_t close = 1;
        while (close < t.size() && t[close].type != Tok::RParen)
            ++close;
        // A closing bracket at index 2 means exactly one token is enclosed. It is erased before
        // the opening one, because erasing the front first would shift it.
        if (close == 2 && (t[1].type == Tok::Number))
            t.erase(t.begin() + 2), t.erase(t.begin());
    }
    bool negative = false;
    size_t i = 0;
    // A bare minus is a token of its own, which Constant does not accept, so it is set aside and
    // put back at the end.
    if (t[0].type == Tok::Op && t[0].text == "-" && t.size() > 1 && t[1].type == Tok::Number) {
        negative = true;
        i = 1;
    }
    auto constant = Constant(t, i, true);
    // Tokens left over mean more than a constant: 1 + 2 stops after the 1 and is refused.
    if (!constant || i != t.size())
        return {};
    return negative ? "-" + *constant : *constant;
}

} // namespace store::pg
