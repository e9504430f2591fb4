// What a console run writes: on a terminal one line redrawn in place, the
// line of each run and the summary; in a log the lines per ten per cent.
#include "batch/ConsoleView.h"
#include "batch/ProgressLine.h"
#include "engine/TableTransfer.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#include "support/SqliteDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using cp1251::Rus;

namespace {

// A stream into memory, read back as it stands.
class Captured {
public:
    Captured() : m_file(open_memstream(&m_data, &m_size)) {}
    ~Captured() {
        std::fclose(m_file);
        std::free(m_data);
    }
    std::FILE* file() const { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        return std::string(m_data, m_size);
    }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    std::FILE* m_file;
};

struct FakeTerminal {
    double now = 100;
    int columns = 60;
    batch::ConsoleTerminal Terminal(bool isTerminal) {
        batch::ConsoleTerminal t;
        t.isTerminal = isTerminal;
        t.columns = [this] { return columns; };
        t.seconds = [this] { return now; };
        return t;
    }
};

std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(at, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The finished lines as a terminal shows them: a carriage return starts the
// line over, what follows writes over it.
std::vector<std::string> Screen(const std::string& output) {
    std::vector<std::string> lines;
    for (const std::string& line : Split(output, '\n')) {
        const std::string shown = Split(line, '\r').back();
        lines.push_back(shown.substr(0, shown.find_last_not_of(' ') + 1));
    }
    return lines;
}

// A view writing into memory, on a fake terminal or into a log.
struct FakeConsole {
    Captured out;
    FakeTerminal term;
    batch::ConsoleView view;
    explicit FakeConsole(bool isTerminal, int columns = 60)
        : view(out.file(), (term.columns = columns, term.Terminal(isTerminal))) {}
};

void Progress(batch::ConsoleView& view, int percent, long records) {
    view.SendMessage(WM_TRANSFER_PROGRESS, static_cast<WPARAM>(percent), static_cast<LPARAM>(records));
}

} // namespace

TEST(ConsoleView, OnATerminalOneLineIsRedrawnAndTheRunLeavesItsLine) {
    FakeConsole c(true);
    c.view.BeginRun(Rus("Клиенты"), "/tmp/k.DDT");
    c.view.OpenProgress(Rus("Экспорт данных:\nФайл MDB:\t/a.mdb"), true);
    for (int percent = 1; percent <= 100; ++percent) {
        c.term.now += 0.05;
        Progress(c.view, percent, 10);
    }
    c.view.CloseProgress();
    c.view.EndRun(true);
    c.view.Finish();
    const std::string text = c.out.Text();
    // Nothing but the run's own line ends a line: the description and the
    // 101 drawings of the progress line all stay on one.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 101 + 2) << "a drawing each, and the clearing";
    for (const std::string& drawing : Split(Split(text, '\n')[0], '\r')) {
        EXPECT_LE(batch::Columns(drawing), 59u) << drawing;
        if (!drawing.empty() && drawing.find_first_not_of(' ') != std::string::npos) {
            EXPECT_EQ(drawing.rfind("Экспорт Клиенты", 0), 0u) << drawing;
        }
    }
    EXPECT_NE(text.find("Экспорт Клиенты  50% ["), std::string::npos);
    const auto screen = Screen(text);
    ASSERT_EQ(screen.size(), 2u);
    EXPECT_EQ(screen[0], "Экспорт Клиенты: 1 000 записей за 5,0 с — выполнено");
    EXPECT_EQ(screen[1], "");
}

TEST(ConsoleView, BetweenPercentagesTheTimeMovesAndTheAbortQueriesCount) {
    FakeConsole c(true, 120);
    c.view.BeginRun("T", "t.DDT");
    c.view.OpenProgress("", true);
    c.term.now += 10;
    Progress(c.view, 1, 1000); // 1 % of 100 000 records in 10 s
    const size_t drawings = Split(c.out.Text(), '\r').size();
    for (int query = 1; query <= 5; ++query) {
        c.term.now += 0.2;
        c.view.SendMessage(WM_TRANSFER_ABORT, 0, 0);
    }
    // Only the third ask came half a second after the last drawing.
    EXPECT_EQ(Split(c.out.Text(), '\r').size(), drawings + 1) << c.out.Text();
    // 15 asks would be 1500 records; five are not yet past the 1000 counted.
    for (int query = 6; query <= 15; ++query) {
        c.term.now += 0.2;
        c.view.SendMessage(WM_TRANSFER_ABORT, 0, 0);
    }
    const std::string last = Split(c.out.Text(), '\r').back();
    EXPECT_NE(last.find(" 1%"), std::string::npos) << last;
    EXPECT_NE(last.find("115 зап/с"), std::string::npos) << "1500 records in 13 s: " << last;
    // At 10 s a per cent, 99 more take 990 s, of which 3 have passed.
    EXPECT_NE(last.find("осталось 16:27"), std::string::npos) << last;
}

TEST(ConsoleView, InALogTheLinesPerTenPerCentStay) {
    FakeConsole c(false);
    c.view.BeginRun("T", "t.DDT");
    c.view.OpenProgress(Rus("Экспорт данных:\nТаблица:\tT"), true);
    for (int percent = 1; percent <= 100; ++percent)
        Progress(c.view, percent, 1);
    c.view.CloseProgress();
    c.view.EndRun(true);
    c.view.BeginRun("U", "u.DDT");
    c.view.OpenProgress(Rus("Экспорт данных:\nТаблица:\tU"), true);
    Progress(c.view, 50, 1);
    Progress(c.view, 100, 1);
    c.view.CloseProgress();
    c.view.EndRun(true);
    c.view.Finish();
    EXPECT_EQ(c.out.Text(), "Экспорт данных:\nТаблица: T\n"
                            " 10%\n 20%\n 30%\n 40%\n 50%\n 60%\n 70%\n 80%\n 90%\n100%\n"
                            "Экспорт данных:\nТаблица: U\n"
                            " 50%\n100%\n");
}

// A message during a run stands on a line of its own, on a terminal and in
// a log; without a view only the messages show, and no summary.
TEST(ConsoleView, MessagesStandOnTheirOwnLines) {
    const std::string run = "Импорт clients.DDT: 4 записи за 0,0 с — сбой";
    struct Case {
        bool isTerminal, visible;
        std::vector<std::string> screen;
    };
    const Case cases[] = {
        {true,
         true,
         {"Ошибка чтения", run, "Ошибка чтения", run,
          "Итого: 2 переноса, 8 записей за 0,0 с; выполнено 0 из 2; сбой: " +
              std::string("Импорт clients.DDT, Импорт clients.DDT"),
          ""}},
        {true, false, {"Ошибка чтения", "Ошибка чтения", ""}},
        {false, false, {"Ошибка чтения", "Ошибка чтения", ""}},
        {false,
         true,
         {"Импорт данных:", " 40%", "Ошибка чтения", "Импорт данных:", " 40%", "Ошибка чтения", ""}},
    };
    for (const Case& k : cases) {
        FakeConsole c(k.isTerminal);
        for (int i = 0; i < 2; ++i) {
            c.view.BeginRun("", "/data/in/clients.DDT");
            c.view.OpenProgress(Rus("Импорт данных:"), k.visible);
            Progress(c.view, 40, 4);
            c.view.ShowErrorText(Rus("Ошибка чтения"));
            c.view.CloseProgress();
            c.view.EndRun(false);
        }
        c.view.Finish();
        EXPECT_EQ(Screen(c.out.Text()), k.screen) << k.isTerminal << k.visible << "\n" << c.out.Text();
    }
}

// The whole command line, on a terminal: a scenario of two tables and one
// that is missing, each with its line, and the summary after them.
TEST(ConsoleView, AScenarioRunEndsWithTheSummaryOfItsRuns) {
    TempDir dir;
    {
        SqliteDb db(dir.File("s.db"));
        db.Exec("CREATE TABLE A (Id INTEGER PRIMARY KEY); INSERT INTO A VALUES (1), (2), (3);"
                "CREATE TABLE \"Б\" (Id INTEGER PRIMARY KEY); INSERT INTO \"Б\" VALUES (7);");
    }
    {
        std::FILE* list = std::fopen(dir.File("t.ddts").c_str(), "wb");
        ASSERT_NE(list, nullptr);
        std::fputs(Rus("A\r\nНет\r\nБ\r\n").c_str(), list);
        std::fclose(list);
    }
    std::vector<CString> reported;
    auto old = platform::SetReportErrorHook([&](const CString& t) { reported.push_back(t); });
    FakeConsole c(true);
    batch::CommandLineRequest request;
    request.mdb = dir.File("s.db");
    request.ddt = dir.File("");
    request.ddts = dir.File("t.ddts");
    const int status = batch::RunCommandLine(request, c.view);
    c.view.Finish();
    platform::SetReportErrorHook(std::move(old));
    EXPECT_EQ(status, 1);
    const auto screen = Screen(c.out.Text());
    ASSERT_GE(screen.size(), 4u) << c.out.Text();
    EXPECT_EQ(screen[0], "Экспорт A: 3 записи за 0,0 с — выполнено");
    EXPECT_EQ(screen[screen.size() - 3], "Экспорт Б: 1 запись за 0,0 с — выполнено");
    EXPECT_EQ(screen[screen.size() - 2],
              "Итого: 3 переноса, 4 записи за 0,0 с; выполнено 2 из 3; сбой: Экспорт Нет");
    EXPECT_NE(c.out.Text().find("Экспорт Нет: 0 записей за 0,0 с — сбой"), std::string::npos);
}

// The program on a real terminal (script gives it one): what the engine
// remarks on the way stands on lines of its own, never inside the progress
// line, and the run's line comes last.
TEST(ConsoleProgram, OnATerminalTheEngineRemarksStandOnTheirOwnLines) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (bsdutils) is not installed";
    TempDir dir;
    SqliteDb(dir.File("s.db"))
        .Exec("CREATE TABLE T (Id INTEGER PRIMARY KEY, Picture BLOB);"
              "INSERT INTO T VALUES (1, x'01'), (2, x'02'), (3, NULL);");
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY COLUMNS=70 '" +
                                std::string(VELMARIN_PROGRAM) + "' 'MDB=" + dir.File("s.db") +
                                "' 'DDT=" + dir.File("t.DDT") + "' TABLE=T";
    const std::string run = "script -qfec \"" + command + "\" /dev/null";
    std::FILE* pipe = ::popen(run.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << output;
    // The terminal turns each line end into CR LF.
    for (size_t at; (at = output.find("\r\n")) != std::string::npos;)
        output.replace(at, 2, "\n");
    const auto screen = Screen(output);
    ASSERT_EQ(screen.size(), 3u) << output;
    EXPECT_EQ(screen[0], "Таблица T: значения двоичных полей (объекты OLE) файл обмена не переносит, они не "
                         "записаны: Picture.");
    EXPECT_EQ(screen[1].rfind("Экспорт T: 3 записи за ", 0), 0u) << screen[1];
    EXPECT_EQ(screen[2], "");
}
