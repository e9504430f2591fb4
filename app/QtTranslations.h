#pragma once
// Qt's own texts in Russian, like the rest of the program: the buttons of
// message boxes, the file dialogs, the context menus of text fields.
class QCoreApplication;

// Loads Debian's qtbase_ru (package qt6-translations-l10n) into `app`.
// False when it is not installed: Qt's texts then stay English.
bool InstallQtTranslations(QCoreApplication& app);
