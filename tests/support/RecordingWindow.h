#pragma once
// A notify window that keeps every message and answers as a test tells it.
#include "engine/TableTransfer.h"

#include <functional>
#include <vector>

struct RecordingWindow : CWnd {
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool operator==(const Message&) const = default;
    };
    std::vector<Message> messages;
    int stopAtAbortQuery = -1; // 1-based number of the query answered with 0
    int abortQueries = 0;
    // Import errors: the answer, and a chance to edit the values first.
    std::function<LRESULT(CDEITDException&)> onError = [](CDEITDException&) { return 0; };
    std::vector<CDEITDException> errors;

    LRESULT SendMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TRANSFER_ERROR) {
            auto* e = reinterpret_cast<CDEITDException*>(wParam);
            errors.push_back(*e);
            messages.push_back({message, 0, lParam});
            return onError(*e);
        }
        messages.push_back({message, wParam, lParam});
        if (message == WM_TRANSFER_ABORT)
            return ++abortQueries == stopAtAbortQuery ? 0 : 1;
        return 0;
    }
    std::vector<Message> Of(UINT message) const {
        std::vector<Message> out;
        for (const auto& m : messages)
            if (m.message == message)
                out.push_back(m);
        return out;
    }
};
