#pragma once

class QCoreApplication;

// Qt's own texts (file dialogs, the editing fields' context menus, network errors) in the
// user's language: installs Qt's translation catalogue for the default locale (the
// system's unless the program set another) from Qt's translations folder. The translator
// belongs to the application. Main thread, once the application exists.
//
// Returns whether a catalogue was found and installed; English, and a language Qt has no
// catalogue for, keep Qt's built-in texts.
bool installQtTranslations(QCoreApplication& application);
