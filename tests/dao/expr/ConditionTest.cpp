/*
 * Checks how a condition written as text is compiled against a list of fields and then evaluated
 * against a row of values in the same order. Tables of expressions and expected results go through
 * RunCases, which compiles each expression with the fields of Record and evaluates it on its row.
 * Bad expressions must be refused with a CDaoException while compiling, whereas a division by zero
 * compiles and is reported when a record is evaluated. Further tests cover the yes-or-no answer of
 * Matches, reuse of one compiled condition for several rows, limits on nesting, and field rules
 * that leave out their left side.
 */
#include "dao/expr/Condition.h"
#include "VariantPrint.h"
#include "platform/Exceptions.h"
#include "platform/OleDate.h"

#include <gtest/gtest.h>

namespace {

using cp1251::Rus;

// The name is given in UTF-8 and passes through Rus, as the expressions do, so both sides of a
// name lookup are in the same encoding. A size of 0 stands for a type whose size plays no part in
// these tests.
CDaoFieldInfo Field(const char* utf8Name, short type, long size = 0) {
    CDaoFieldInfo f;
    f.m_strName = Rus(utf8Name);
    f.m_nType = type;
    f.m_lSize = size;
    return f;
}

// The result of OleDateFromParts is dereferenced without a check, so the parts must form a real
// calendar date.
COleVariant DateOf(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    return COleVariant::Date(*OleDateFromParts({y, m, d, hh, mm, ss}));
}

// One record of every kind a table holds; the names are Russian, as in
// the users' databases.
struct Record {
    // The order matters: a value in row belongs to the field at the same index, and the field rule
    // tests address Код as 0, Имя as 1 and Флаг as 4. A new field is best added at the end, with
    // its value at the end of row.
    std::vector<CDaoFieldInfo> fields = {
        Field("Код", dbLong),       Field("Имя", dbText, 50),   Field("Дата", dbDate),
        Field("Цена", dbDouble),    Field("Флаг", dbBoolean),   Field("Пусто", dbText, 10),
        Field("Сумма", dbCurrency), Field("Число", dbText, 10), Field("Order Details", dbLong),
    };
    // Currency is counted in ten-thousandths, which is why 1234,5 is written as 12345000. Пусто
    // holds the Null that the three-valued logic cases rely on, and Число holds digits as text so
    // that conversions between text and number can be tested.
    std::vector<COleVariant> row = {
        COleVariant::I4(42),
        COleVariant::Text(Rus("Ёлка Зелёная")),
        DateOf(2026, 12, 20, 10, 30),
        COleVariant::R8(3.5),
        COleVariant::Bool(true),
        COleVariant::Null(),
        COleVariant::Currency(12345000), // 1234,5
        COleVariant::Text("16"),
        COleVariant::I4(7),
    };
};

// A case expects a value; an expression that should fail belongs in a Refusal instead, because
// RunCases reports any CDaoException as a failure.
struct Case {
    const char* expression; // UTF-8
    COleVariant expected;
};

// Serves both errors raised while compiling and errors raised on a record. The expression is a
// std::string because some are built at run time, up to hundreds of thousands of characters.
struct Refusal {
    std::string expression; // UTF-8
    long error;
    // Counted from 1 in characters, not in UTF-8 bytes: in "Код / 0" the operator stands at 5,
    // although the three Cyrillic letters before it take six bytes.
    int position; // 0: not checked
};

COleVariant T() {
    return COleVariant::Bool(true);
}
COleVariant F() {
    return COleVariant::Bool(false);
}
COleVariant N() {
    return COleVariant::Null();
}
COleVariant L(int v) {
    return COleVariant::I4(v);
}
// Kept apart from L because some functions are expected to give the smaller integer: Year, Month,
// Sgn and a CInt that is in range.
COleVariant I(short v) {
    return COleVariant::I2(v);
}
COleVariant D(double v) {
    return COleVariant::R8(v);
}
// Takes UTF-8 like the expressions, so a Russian result can be written as it reads.
COleVariant S(const char* utf8) {
    return COleVariant::Text(Rus(utf8));
}

// Each case is compiled afresh, so no state passes from one expression to the next through the
// condition. A refusal is recorded as a failure of its own case and the loop goes on, so one run
// shows every broken case of the table.
void RunCases(const std::vector<Case>& cases) {
    Record r;
    for (const auto& c : cases) {
        // Without the trace a failure would show two values but not the expression they came from.
        SCOPED_TRACE(c.expression);
        try {
            auto cond = cond::Condition::Compile(Rus(c.expression), r.fields);
            EXPECT_EQ(cond->Evaluate(r.row), c.expected);
        } catch (const CDaoException& e) {
            ADD_FAILURE() << "refused: " << cp1251::ToUtf8(e.GetErrorMessage());
        }
    }
}

// Covers the spellings of a field name and the rules for comparing texts. The qualifier before the
// dot or exclamation mark is accepted although Compile is given no table name to compare it with.
TEST(Condition, NamesAndTextComparisonIgnoreCaseRussianIncluded) {
    // Ё must sort between Е and Ж, yet in windows-1251 its code lies outside the run from А to Я,
    // so comparing raw codes would give the wrong order. It also stays distinct from Е, which
    // makes 'Елка Зеленая' unequal. A quote is written inside a literal by doubling it.
    RunCases({
        {"Код = 42", T()},
        {"код = 42", T()},
        {"[КОД] = 42", T()},
        {"[Т].[Код] = 42", T()},
        {"Т.Код = 42", T()},
        {"[Т]![Код] = 42", T()},
        {"[Order Details] = 7", T()},
        {"Имя = 'ёлка зелёная'", T()},
        {"Имя = \"ЁЛКА ЗЕЛЁНАЯ\"", T()},
        {"Имя = 'Елка Зеленая'", F()}, // Ё is a letter of its own
        {"Имя <> 'Ёлка'", T()},
        {"'Ё' > 'Е'", T()},
        {"'Ё' < 'Ж'", T()},
        {"'ж' > 'Ё'", T()},
        {"'abc' < 'ABD'", T()},
        {"'b' > 'A'", T()},
        {"'O''Brien' = \"O'Brien\"", T()},
        {"\"say \"\"hi\"\"\"", S("say \"hi\"")},
    });
}

// A pattern has to cover the whole text: 'abcd' fails '*b*c' because the d is left over, while
// 'abc' passes 'a*c*' because a star may match nothing.
TEST(Condition, LikePatterns) {
    // Brackets take a wildcard literally, so 'a[*]b' accepts a*b and refuses axb. In the last case
    // & binds tighter than Like: Left gives "Ёл", the pattern becomes "Ёл*", and the name matches
    // it. A Null on either side gives Null, not False.
    RunCases({
        {"Имя Like 'ё*'", T()},
        {"Имя Like '*зел?ная'", T()},
        {"Имя Like '*ЗЕЛ*'", T()},
        {"Имя Like 'Ёлка'", F()},
        {"Имя Not Like 'А*'", T()},
        {"Имя Like '[а-я]*'", T()}, // ё lies inside а-я
        {"Имя Like '[!Ё]*'", F()},
        {"Имя Like '[ДЕЁ]лка*'", T()},
        {"'A1' Like 'A#'", T()},
        {"'AB' Like 'A#'", F()},
        {"'a*b' Like 'a[*]b'", T()},
        {"'axb' Like 'a[*]b'", F()},
        {"'abc' Like 'a*c*'", T()},
        {"'abcd' Like '*b*d'", T()},
        {"'abcd' Like '*b*c'", F()},
        {"'' Like '*'", T()},
        {"'' Like '?'", F()},
        {"Код Like '4?'", T()}, // a number is matched as its text
        {"Пусто Like '*'", N()},
        {"Имя Like Null", N()},
        {"Имя Like Left(Имя, 2) & '*'", T()}, // a pattern computed per record
    });
}

// Null means unknown, so a result is known only when the other operand settles it alone: False And
// Null is False and True Or Null is True, but True And Null stays Null.
TEST(Condition, NullFollowsThreeValuedLogic) {
    // Imp behaves as "Not left Or right", so False Imp Null is True whatever the right side might
    // be. The & operator takes Null as an empty text unless both sides are Null, while + and the
    // comparisons pass Null on. Is Null is the way to get a plain True or False about a missing
    // value.
    RunCases({
        {"Пусто = Null", N()},
        {"Null = Null", N()},
        {"Пусто = 'x'", N()},
        {"Пусто Is Null", T()},
        {"Пусто Is Not Null", F()},
        {"Код Is Null", F()},
        {"Null And False", F()},
        {"Null And True", N()},
        {"Null Or True", T()},
        {"Null Or False", N()},
        {"Not Null", N()},
        {"Not (Пусто = 1)", N()},
        {"Пусто + 1", N()},
        {"-Пусто", N()},
        {"'a' & Null", S("a")},
        {"Пусто & 'x'", S("x")},
        {"Null & Null", N()},
        {"True Xor Null", N()},
        {"False Imp Null", T()},
        {"True Imp Null", N()},
        {"Null Imp True", T()},
        {"True Eqv False", F()},
        {"True Xor False", T()},
        {"Код = 42 Or Пусто = 1", T()},
        {"Код = 1 And Пусто = 1", F()},
        {"Код = 42 And Пусто = 1", N()},
    });
}

// Pins the type of a result as well as its amount, since the type decides how later steps treat
// it.
TEST(Condition, Arithmetic) {
    // Power binds tighter than the minus sign, so -2 ^ 2 is -4. An integer sum that leaves the
    // four-byte range turns into a double: 2147483647 + 1 gives 2147483648. Currency plus 1 adds
    // 10000 units, from 12345000 to 12355000. True counts as -1. Dates subtract as days: from
    // midnight on the 19th to 10:30 on the 20th is 1 + 10.5 / 24 = 1.4375.
    RunCases({
        {"Код + 1", L(43)},
        {"1 + 2 * 3", L(7)},
        {"(1 + 2) * 3", L(9)},
        {"10 - 2 - 3", L(5)},
        {"7 / 2", D(3.5)},
        {"Код \\ 5", L(8)},
        {"Пусто / 0", N()}, // Null goes before the division
        {"Код Mod 5", L(2)},
        {"-7 Mod 3", L(-1)},
        {"5.5 Mod 2", L(0)}, // operands are rounded first: 6 Mod 2
        {"2 ^ 10", D(1024)},
        {"-2 ^ 2", D(-4)},
        {"2 ^ -1", D(0.5)},
        {"Цена * 2", D(7)},
        {"1.5 + 1", D(2.5)},
        {"1E3", D(1000)},
        {"Сумма + 1", COleVariant::Currency(12355000)},
        {"Сумма * 2", COleVariant::Currency(24690000)},
        {"Флаг + 0", L(-1)},
        {"2147483647 + 1", D(2147483648.0)},
        {"Число + 1", D(17)}, // a text that is a number counts as one
        {"'abc' + 1", N()},   // one that is not makes the result Null
        {"'a' + 'b'", S("ab")},
        {"Код & ''", S("42")},
        {"Цена & ''", S("3,5")},
        {"Дата - #12/19/2026#", D(1.4375)},
        {"Дата + 1 = #12/21/2026 10:30#", T()},
    });
}

// The error must name the operator that failed, not the start of the expression: in "1 + 2 / 0"
// that is the slash at 7.
TEST(Condition, DivisionByZeroIsAnErrorAtItsOperator) {
    // In the IIf case Код is 42, so the test for more than 50 fails and the third argument is the
    // one evaluated; its slash stands at 22. The zero need not be written as such: Код - 42
    // becomes 0 only with this record.
    const std::vector<Refusal> cases = {
        {"Код / 0", daoerr::kDivisionByZero, 5},
        {"Код \\ 0", daoerr::kDivisionByZero, 5},
        {"Код Mod 0", daoerr::kDivisionByZero, 5},
        {"Цена / (Код - 42) > 1", daoerr::kDivisionByZero, 6},
        {"1 + 2 / 0", daoerr::kDivisionByZero, 7},
        {"Код = 42 And Цена \\ 0.4 = 1", daoerr::kDivisionByZero, 19}, // 0.4 rounds to 0
        {"IIf(Код > 50, Имя, 1 / 0)", daoerr::kDivisionByZero, 22},
    };
    Record r;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        std::unique_ptr<cond::Condition> compiled;
        // Compiling has to succeed even where the operands are constants, as in 1 + 2 / 0. ASSERT
        // ends the test here if it does not, because compiled would stay null and the calls below
        // would go through it.
        ASSERT_NO_THROW(compiled = cond::Condition::Compile(Rus(c.expression), r.fields));
        // Both ways of asking: the value, and whether the record matches.
        for (bool matches : {false, true}) {
            // Both calls are expected to leave by an exception; reaching the line after them is
            // the failure.
            try {
                if (matches)
                    compiled->Matches(r.row);
                else
                    compiled->Evaluate(r.row);
                ADD_FAILURE() << "no error";
            } catch (const CDaoException& e) {
                EXPECT_EQ(e.m_nErrorCode, c.error);
                const CString text = e.GetErrorMessage();
                EXPECT_NE(text.find(Rus("деление на ноль")), CString::npos) << cp1251::ToUtf8(text);
                // The full stop after the number belongs to the search: without it an expected
                // position of 2 would also be found in a message that says 22.
                EXPECT_NE(text.find(Rus("«") + Rus(c.expression) + Rus("», позиция ") +
                                    std::to_string(c.position) + "."),
                          CString::npos)
                    << cp1251::ToUtf8(text);
            }
        }
    }
}

// When one side is a number, a text that reads as a number is compared by its amount. A text that
// does not read as one is compared as text, so Имя = 5 is False rather than Null, unlike 'abc' + 1
// in the arithmetic cases.
TEST(Condition, TextAgainstNumberComparesNumerically) {
    RunCases({
        {"Число = 16", T()},
        {"Число > 9", T()}, // as texts "16" < "9"
        {"9 < Число", T()},
        {"Число = '16'", T()},
        {"Имя = 5", F()}, // no number: compared as texts
        {"Имя <> 5", T()},
        {"Сумма = 1234.5", T()},
        {"Сумма > 1234", T()},
        {"Флаг = True", T()},
        {"Флаг = -1", T()},
        {"Флаг", T()},
        {"Not Флаг", F()},
    });
}

// Covers date literals, texts read as dates, and the functions that take dates apart or build
// them.
TEST(Condition, DatesCompareAsDates) {
    // A time alone is a fraction of a day: 10:30 is 10.5 / 24 = 0.4375. DateSerial carries parts
    // that are out of range, so month 13 of 2026 is January 2027 and day 0 of March is the last
    // day of February. Date, Time and Now read the clock, so their cases test just an order or a
    // bound that holds on whatever day the test runs; Date and Now also work without parentheses.
    RunCases({
        {"Дата > #12/19/2026#", T()},
        {"Дата < #1/1/2026#", F()},
        {"Дата = #2026-12-20 10:30#", T()},
        {"Дата = #12/20/2026 10:30:00 AM#", T()},
        {"Дата = #12/20/2026 10:30 PM#", F()},
        {"Дата Between #12/20/2026# And #12/21/2026#", T()},
        {"Дата > '19.12.2026'", T()}, // a text in the Russian form is a date
        {"Дата < '2026-12-21'", T()},
        {"#10:30#", COleVariant::Date(0.4375)},
        {"#1/2/2026# < #2/1/2026#", T()},   // month first
        {"#01.02.2026# = #2/1/2026#", T()}, // dots: day first
        {"Int(Дата) = #12/20/2026#", T()},
        {"Year(Дата)", I(2026)},
        {"Month(Дата)", I(12)},
        {"Day(Дата)", I(20)},
        {"Hour(Дата)", I(10)},
        {"Minute(Дата)", I(30)},
        {"Second(Дата)", I(0)},
        {"Year('05.03.2024')", I(2024)},
        {"Year(Пусто)", N()},
        {"DateSerial(2026, 13, 1) = #1/1/2027#", T()},
        {"DateSerial(2026, 3, 0) = #2/28/2026#", T()},
        {"CDate('20.12.2026') = #12/20/2026#", T()},
        {"Year(Date()) >= 2024", T()},
        {"Date() <= Now()", T()},
        {"Date <= Now", T()},
        {"Time() < 1", T()},
    });
}

// In follows the logic of equalities joined by Or, and Between that of two comparisons joined by
// And, including their treatment of Null.
TEST(Condition, InAndBetween) {
    // 42 In (1, Null) is Null because the unknown member might be 42, but 42 In (42, Null) is
    // already True. 42 Between 50 And Null is False because the lower bound fails, whatever the
    // upper one is. In the last case the first And belongs to Between and the second joins the two
    // conditions.
    RunCases({
        {"Код In (1, 42, 3)", T()},
        {"Код In (1, 2)", F()},
        {"Код Not In (1, 2)", T()},
        {"Код In (1, Null)", N()},
        {"Код In (42, Null)", T()},
        {"Пусто In (1, 2)", N()},
        {"Имя In ('x', 'ЁЛКА ЗЕЛЁНАЯ')", T()},
        {"Код In (40 + 2)", T()},
        {"Код Between 40 And 45", T()},
        {"Код Between 42 And 42", T()},
        {"Код Between 43 And 45", F()},
        {"Код Not Between 40 And 45", F()},
        {"Код Between Null And 50", N()},
        {"Код Between 50 And Null", F()},
        {"Код Between 40 And 45 And Цена = 3.5", T()},
    });
}

// Covers the built-in functions, with their treatment of Null, of values out of range and of
// halves.
TEST(Condition, Functions) {
    // Text positions count from 1, and InStr with a start of 7 still answers from the beginning of
    // the text, hence 8. IIf must not raise the error of the branch it does not take, so 1 / 0
    // does no harm there. Halves go to the even neighbour: CLng(2.5) is 2 and CLng(3.5) is 4. Int
    // goes down to -3 where Fix cuts to -2. A conversion that cannot be done, such as CInt(70000),
    // gives Null instead of an error.
    RunCases({
        {"Left(Имя, 4)", S("Ёлка")},
        {"Right(Имя, 7)", S("Зелёная")},
        {"Mid(Имя, 6, 3)", S("Зел")},
        {"Mid(Имя, 6)", S("Зелёная")},
        {"Mid(Имя, 60)", S("")},
        {"Len(Имя)", L(12)},
        {"Len(Пусто)", N()},
        {"Left(Пусто, 2)", N()},
        {"UCase(Имя)", S("ЁЛКА ЗЕЛЁНАЯ")},
        {"LCase(Имя)", S("ёлка зелёная")},
        {"Trim('  a b  ')", S("a b")},
        {"LTrim('  a b  ')", S("a b  ")},
        {"RTrim('  a b  ')", S("  a b")},
        {"InStr(Имя, 'ЗЕЛ')", L(6)},
        {"InStr(7, Имя, 'л')", L(8)},
        {"InStr(1, Имя, 'ЗЕЛ', 0)", L(0)}, // 0: exact comparison
        {"InStr(Имя, 'xyz')", L(0)},
        {"InStr(Пусто, 'x')", N()},
        {"IIf(Код > 40, 'big', 'small')", S("big")},
        {"IIf(Пусто > 1, 1, 2)", L(2)},
        {"IIf(Код > 40, Имя, 1 / 0)", S("Ёлка Зелёная")},
        {"Nz(Пусто, 'none')", S("none")},
        {"Nz(Код, 0)", L(42)},
        {"Nz(Пусто)", S("")},
        {"IsNull(Пусто)", T()},
        {"IsNull(Код)", F()},
        {"CStr(Код)", S("42")},
        {"CStr(Цена)", S("3,5")},
        {"CLng('16')", L(16)},
        {"CLng(2.5)", L(2)},
        {"CLng(3.5)", L(4)},
        {"CLng('abc')", N()},
        {"CInt(70000)", N()},
        {"CInt(-2.5)", I(-2)},
        {"CDbl('3,25')", D(3.25)},
        {"CDbl('3.25')", D(3.25)},
        {"Val('12abc')", D(12)},
        {"Val(' 1 2 3')", D(123)},
        {"Val('abc')", D(0)},
        {"Val('-1.5e2x')", D(-150)},
        {"Abs(-5)", L(5)},
        {"Abs(-Цена)", D(3.5)},
        {"Int(-2.5)", D(-3)},
        {"Fix(-2.5)", D(-2)},
        {"Int(Сумма)", COleVariant::Currency(12340000)},
        {"Round(2.5)", D(2)},
        {"Round(3.5)", D(4)},
        {"Round(Цена * 1.1, 2)", D(3.85)},
        {"ucase(left(имя, 1))", S("Ё")},
        {"Sgn(-Код)", I(-1)},
    });
}

// Matches narrows any value to yes or no. A number matches when it is not zero, so Код alone is
// true and Код - 42 is not. Null does not match, and neither does its negation: Not (Пусто = 1) is
// still Null.
TEST(Condition, MatchesOnlyATrueValue) {
    Record r;
    const struct {
        const char* expression;
        bool matches;
    } cases[] = {
        {"Код = 42", true},  {"Код = 41", false}, {"Пусто = 1", false}, {"Код", true},
        {"Код - 42", false}, {"'abc'", false},    {"Null", false},      {"Not (Пусто = 1)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(cond::Condition::Compile(Rus(c.expression), r.fields)->Matches(r.row), c.matches);
    }
}

// One compiled condition serves many records, so nothing found for one row may leak into the next.
// The rows alternate between match and no match to make a remembered result show up. In the final
// short row Имя is missing and reads as Null, and Null And True is Null, which is no match.
TEST(Condition, EvaluatesEachRecordOnItsOwn) {
    Record r;
    auto cond = cond::Condition::Compile(Rus("Имя Like 'б*' And Код > 1"), r.fields);
    // A copy with the full set of fields; the loop replaces just the two that the condition reads.
    std::vector<COleVariant> row = r.row;
    const struct {
        const char* name;
        int code;
        bool matches;
    } rows[] = {{"Береза", 5, true}, {"берёза", 0, false}, {"Ясень", 9, false}, {"БУК", 2, true}};
    for (const auto& x : rows) {
        row[0] = COleVariant::I4(x.code);
        row[1] = COleVariant::Text(Rus(x.name));
        EXPECT_EQ(cond->Matches(row), x.matches) << x.name;
    }
    // A short row (a store that gave fewer values) reads the missing fields as Null.
    EXPECT_FALSE(cond->Matches({COleVariant::I4(5)}));
}

// The counterpart of the nesting refusals in the next test: limits on depth must leave room for
// expressions people do write.
TEST(Condition, ModerateNestingIsAccepted) {
    Record r;
    std::string text = std::string(60, '(') + "Код" + std::string(60, ')') + " = 42";
    EXPECT_TRUE(cond::Condition::Compile(Rus(text), r.fields)->Matches(r.row));
    std::string chain = "Код = 0";
    // Gives 3000 comparisons joined by Or, of which the one with 42 is true. A long flat chain
    // like this has to compile, although a chain of 5000 additions is refused in the next test.
    for (int i = 1; i < 3000; ++i)
        chain += " Or Код = " + std::to_string(i);
    EXPECT_TRUE(cond::Condition::Compile(Rus(chain.c_str()), r.fields)->Matches(r.row));
}

// Three kinds of refusal are told apart by code: broken syntax, a name that is no field
// (kTooFewParameters) and a function that does not exist.
TEST(Condition, RefusesWhatIsNoExpression) {
    // Where something is missing at the end, the position is one past the last character: "Код ="
    // has five and reports 6. A literal or bracket that is never closed reports where it opens,
    // and a wrong number of arguments reports the function's name. In [Т].[Нет] the position is
    // that of the field at 17, not of its qualifier at 13. The huge expressions must end in an
    // ordinary exception, since unlimited recursion over them would exhaust the stack.
    const std::vector<Refusal> cases = {
        {";", daoerr::kSyntaxError, 1},
        {"", daoerr::kSyntaxError, 1},
        {"   ", daoerr::kSyntaxError, 1},
        {"drop table x", daoerr::kSyntaxError, 1},
        {"Код = 1; drop table t", daoerr::kSyntaxError, 8},
        {"Код = 1 drop table t", daoerr::kSyntaxError, 9},
        {"Имя = 'abc", daoerr::kSyntaxError, 7},
        {"Имя = \"abc", daoerr::kSyntaxError, 7},
        {"(Код = 1", daoerr::kSyntaxError, 9},
        {"Код = 1)", daoerr::kSyntaxError, 8},
        {"(select 1)", daoerr::kSyntaxError, 2},
        {"Код In (select Код from т)", daoerr::kSyntaxError, 9},
        {"Код = (SELECT max(Код) FROM т)", daoerr::kSyntaxError, 8},
        {"exists (select 1)", daoerr::kSyntaxError, 1},
        {"Код = 1 union select 1", daoerr::kSyntaxError, 9},
        {"Код =", daoerr::kSyntaxError, 6},
        {"Код 1", daoerr::kSyntaxError, 5},
        {"[Код", daoerr::kSyntaxError, 1},
        {"Код = #13/45/2026#", daoerr::kSyntaxError, 7},
        {"Код = #1/1/2026", daoerr::kSyntaxError, 7},
        {"Код Between 1", daoerr::kSyntaxError, 14},
        {"Код Is 5", daoerr::kSyntaxError, 8},
        {"Код In 1", daoerr::kSyntaxError, 8},
        {"Left(Имя)", daoerr::kSyntaxError, 1},
        {"Now(1)", daoerr::kSyntaxError, 1},
        {"Код = @x", daoerr::kSyntaxError, 7},
        {"Код == 1", daoerr::kSyntaxError, 6},
        {"Нет = 1", daoerr::kTooFewParameters, 1},
        {"Код = 1 And [Т].[Нет] = 2", daoerr::kTooFewParameters, 17},
        {"Foo(1)", daoerr::kUnknownFunction, 1},
        {"Код = Shell('rm')", daoerr::kUnknownFunction, 7},
        {std::string(100000, '(') + "1" + std::string(100000, ')'), daoerr::kSyntaxError, 0},
        {std::string(100000, '-') + "1", daoerr::kSyntaxError, 0},
        {"Not " +
             [] {
                 // Together with the Not in front this nests 100001 of them.
                 std::string s;
                 for (int i = 0; i < 100000; ++i)
                     s += "Not ";
                 return s;
             }() +
             "True",
         daoerr::kSyntaxError, 0},
        {[] {
             // The result is a sum of one field and 5000 ones, which groups to the left and so
             // grows one level deeper with every addition.
             std::string s = "Код"; // constants would fold into one literal
             for (int i = 0; i < 5000; ++i)
                 s += " + 1";
             return s;
         }(),
         daoerr::kSyntaxError, 0},
        {std::string(50000, 'a') + "(", daoerr::kUnknownFunction, 1},
    };
    Record r;
    for (const auto& c : cases) {
        // Cut short so that a failure does not print an expression of a hundred thousand
        // characters.
        SCOPED_TRACE(c.expression.substr(0, 60));
        try {
            // The condition is thrown away: the refusal has to come from compiling, before any
            // record is read.
            cond::Condition::Compile(Rus(c.expression), r.fields);
            ADD_FAILURE() << "accepted";
        } catch (const CDaoException& e) {
            EXPECT_EQ(e.m_nErrorCode, c.error) << cp1251::ToUtf8(e.GetErrorMessage());
            if (c.position) {
                // The full stop closes the number, so an expected position of 1 is not satisfied
                // by a message that says 13.
                EXPECT_NE(e.GetErrorMessage().find(Rus("позиция ") + std::to_string(c.position) + "."),
                          CString::npos)
                    << cp1251::ToUtf8(e.GetErrorMessage());
            }
            // the user sees what was written
            if (c.expression.size() < 40) {
                // Checked for short expressions alone; the length is in UTF-8 bytes, where a
                // Russian letter counts as two.
                EXPECT_NE(e.GetErrorMessage().find(Rus(c.expression)), CString::npos);
            }
        }
    }
}

// The message must single out the name itself. The closing quote right after Цвет matters: a
// message that merely quoted the whole expression would not contain it.
TEST(Condition, RefusalNamesTheUnknownName) {
    Record r;
    try {
        cond::Condition::Compile(Rus("Цвет = 'красный'"), r.fields);
        FAIL() << "accepted";
    } catch (const CDaoException& e) {
        EXPECT_NE(e.GetErrorMessage().find(Rus("«Цвет»")), CString::npos)
            << cp1251::ToUtf8(e.GetErrorMessage());
    }
}

// A rule may start with an operator, and the field is then taken as the left side, in later parts
// too: "> 0 And < 100" tests the field twice, so 150 passes the first half and fails the second.
// "Not Null" has to mean Is Not Null here; as a plain expression it would be Null and refuse every
// value, 5 included.
TEST(FieldRule, ARuleWithoutLeftSideTakesTheField) {
    Record r;
    const struct {
        const char* rule;
        // Index into r.fields of the field that owns the rule and receives the value.
        int field;
        COleVariant value;
        bool valid;
    } cases[] = {
        {">=0", 0, L(42), true},
        {">=0", 0, L(-1), false},
        {"> 0 And < 100", 0, L(50), true},
        {"> 0 And < 100", 0, L(150), false},
        {"Between 1 And 5", 0, L(3), true},
        {"Between 1 And 5", 0, L(7), false},
        {"Not Between 1 And 5", 0, L(7), true},
        {"In (1, 2)", 0, L(2), true},
        {"Not In (1, 2)", 0, L(2), false},
        {"Is Not Null", 0, N(), false},
        {"Is Not Null", 0, L(5), true},
        {"Not Null", 0, N(), false},
        {"Not Null", 0, L(5), true},
        {"<>''", 1, S(""), false},
        {"<>''", 1, S("a"), true},
        {"Like 'A*'", 1, S("abc"), true},
        {"Not Like 'A*'", 1, S("abc"), false},
        {"=True Or =False", 4, F(), true},
        {"[Код] > 0", 0, L(5), true}, // a full expression naming the field
        {"Код Mod 2 = 0", 0, L(4), true},
        {"Код Mod 2 = 0", 0, L(3), false},
        {"Len(Имя) <= 3", 1, S("abcd"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // The other fields stay Null, so a rule that took the wrong field for its left side would
        // be likely to show up as a wrong answer.
        std::vector<COleVariant> row(r.fields.size(), COleVariant::Null());
        row[c.field] = c.value;
        EXPECT_EQ(cond::Condition::CompileFieldRule(Rus(c.rule), r.fields, c.field)->Matches(row), c.valid);
    }
}

// An operator without its right side is refused in a rule just as in a full expression. The index
// 99 lies beyond the nine fields of Record and must raise the same exception type instead of
// reading past the list.
TEST(FieldRule, BadRuleIsRefused) {
    Record r;
    EXPECT_THROW(cond::Condition::CompileFieldRule(">= ", r.fields, 0), CDaoException);
    EXPECT_THROW(cond::Condition::CompileFieldRule("Like", r.fields, 0), CDaoException);
    EXPECT_THROW(cond::Condition::CompileFieldRule(">0", r.fields, 99), CDaoException);
}

} // namespace
