// The program's entry: a transfer named on the command line runs at once;
// otherwise the main dialog opens (where there is a display).
#include "app/StartArguments.h"
#include "batch/CommandLine.h"
#include "batch/ConsoleLookups.h"
#include "batch/ConsoleOutput.h"
#include "batch/ConsoleView.h"
#include "platform/Cp1251.h"
#include "platform/ReportError.h"
#ifdef VELMARIN_GUI
#include "app/ExchangeApp.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Velmarin " VELMARIN_VERSION " — перенос записей таблиц Access через файлы обмена (.ddt)\n"
    "\n"
    "  velmarin MDB=<база> DDT=<файл.ddt> TABLE=<таблица> [INDEX=<индекс>] [WHERE=<условие>] [NOVIEW]\n"
    "      экспорт таблицы в файл обмена (в порядке индекса или по условию WHERE)\n"
    "  velmarin MDB=<база> DDT=<файл.ddt> [MODE=<n>] [NOVIEW]\n"
    "      импорт файла обмена в базу; MODE — целое число от 0 до 31, сумма: 1 обнулять поля,\n"
    "      2 добавлять записи, 4 изменять записи, 8 отчет о найденных (<файл>_seek),\n"
    "      16 отчет о добавленных (<файл>_add); по умолчанию 7\n"
    "  velmarin MDB=<база> DDT=<папка/> DDTS=<сценарий.ddts> [INDEX=<индекс>] [WHERE=<условие>]\n"
    "      экспорт каждой таблицы сценария в <папка/><таблица>.ddt\n"
    "  velmarin --list MDB=<база>\n"
    "      таблицы базы с числом записей и их индексы с полями и признаками\n"
    "  velmarin --show <файл.ddt> [--records]\n"
    "      заголовок файла обмена, как в окне просмотра; с --records — записи в CSV (UTF-8)\n"
    "  velmarin --compact <база.mdb> [<новая.mdb>]\n"
    "      сжатие базы: файл, где только живые данные, на месте исходного (или в новом файле);\n"
    "      исходный заменяется только после проверки нового\n"
    "  velmarin --version\n"
    "\n"
    "Ключевое слово пишется заглавными или строчными буквами в начале аргумента (или после пробела\n"
    "внутри него), сразу за ним \"=\"; NOVIEW (noview) — отдельным словом. Значение идет до\n"
    "следующего ключевого слова, пробелы в нем сохраняются. Знаки, которые толкует сама оболочка\n"
    "(> < | & ' \"), берите в кавычки.\n"
    "Примеры:\n"
    "  velmarin MDB=/data/base.mdb DDT=/tmp/clients.ddt TABLE=Клиенты INDEX=PrimaryKey\n"
    "  velmarin mdb=/data/copy.mdb ddt=/tmp/clients.ddt mode=7 noview\n"
    "  velmarin MDB=/data/base.mdb DDT=/tmp/out/ DDTS=/data/tables.ddts\n"
    "  velmarin MDB=/data/base.mdb DDT=/tmp/part.ddt TABLE=Клиенты WHERE=Код Between 10 And 20\n"
    "  velmarin MDB=/data/base.mdb DDT=/tmp/msk.ddt TABLE=Клиенты \"WHERE=Город = 'Москва'\"\n"
    "\n"
    "Код завершения: 0 — все переносы выполнены, 1 — был сбой или командная строка с ошибкой.\n";

bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

} // namespace

static int Run(int argc, char** argv) {
    // Like the look-ups, these fail when they could not be written (a full
    // disk, a closed pipe), so that a script does not take them as read.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        batch::ConsoleOutput out(stdout);
        out.WriteUtf8(kUsage);
        return out.Finish(stderr) ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        batch::ConsoleOutput out(stdout);
        out.WriteUtf8("velmarin " VELMARIN_VERSION "\n");
        return out.Finish(stderr) ? 0 : 1;
    }
    // The look-ups print to the console, also where there is a display.
    if (const auto status =
            batch::RunConsoleLookup(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr))
        return *status;
#ifdef VELMARIN_GUI
    // With a display the windows take over: the progress window for a
    // transfer, the main dialog otherwise (a file opened from the desktop too).
    if (HasDisplay())
        return RunExchangeApp(argc, argv);
#endif
    // A file to open needs the windows. It must not reach the keyword
    // parser either, which would take "ddt" and "mdb" in its folders' names
    // for keywords and run a transfer nobody asked for.
    const StartArguments start = ReadStartArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (start.IsFile()) {
        std::fprintf(stderr,
                     "velmarin: «%s» — файл; открыть его можно только на экране (нужен DISPLAY). "
                     "Перенос задается словами MDB=, DDT=, DDTS=.\n\n",
                     start.file.c_str());
        std::fputs(kUsage, stderr);
        return 1;
    }
    // The command line is one string, as Windows hands it over; keywords are
    // found in its Windows-1251 form so that Cyrillic values work.
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    batch::CommandLineRequest request;
    const bool transfer = batch::ParseCommandLine(cp1251::FromUtf8(line), request);
    if (transfer) {
        batch::ConsoleView::StopOnSignals();
        batch::ConsoleView view;
        // What the engine reports goes through the view, so that on a
        // terminal it stands on a line of its own and not inside the
        // progress line.
        const auto previous =
            platform::SetReportErrorHook([&view](const CString& text) { view.ShowErrorText(text); });
        const int status = batch::RunCommandLine(request, view);
        platform::SetReportErrorHook(previous);
        view.Finish();
        return status;
    }
    if (argc > 1) {
        std::fputs("velmarin: в командной строке нет переноса (нужны MDB= и DDT= или DDTS=).\n\n", stderr);
        std::fputs(kUsage, stderr);
        return 1;
    }
    std::fputs(kUsage, stdout);
    return 0;
}

int main(int argc, char** argv) {
    // The transfers report their own failures; this is the last guard, so
    // that nothing a file or a command line holds ends the program without
    // a word.
    try {
        return Run(argc, argv);
    } catch (const CException& e) {
        std::fprintf(stderr, "velmarin: %s\n", cp1251::ToUtf8(e.GetErrorMessage()).c_str());
    } catch (const std::bad_alloc&) {
        std::fputs("velmarin: недостаточно памяти\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmarin: %s\n", e.what());
    }
    return 1;
}
