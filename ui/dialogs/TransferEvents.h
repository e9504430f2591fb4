#pragma once
// A transfer runs inside the command that starts it. While it works, the
// windows still need their paint events and the Escape key has to be seen,
// yet no click or key may start anything else. Qt has no asynchronous key
// state, so the Escape key's state is followed from the key events.
#include "platform/Types.h"

class QWidget;

namespace ui {

// Starts following the keys; the dialogs that answer a transfer call it as
// they are made, so a press before the first query is not missed.
void WatchKeys();

// Whether Escape is held down now, as far as the key events received tell.
bool IsEscapeDown();

// Handles the waiting paint and key events; every user input event that
// arrives meanwhile is dropped (after the Escape key's state is noted).
void ProcessTransferEvents();

// Keeps the windows painted for `milliseconds`, ignoring input.
void WaitWithPainting(int milliseconds);

// The one answer to the engine's abort query: 1 goes on; 0 stops, given
// only when Escape is held and the user confirms.
LRESULT AnswerAbortQuery(QWidget* owner);

} // namespace ui
