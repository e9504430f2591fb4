#pragma once
// The receiving end of the engine's notifications. Messages are delivered
// synchronously: the sender waits for the reply.
#include "Types.h"

class CWnd {
public:
    virtual ~CWnd() = default;
    virtual LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};
