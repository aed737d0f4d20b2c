#pragma once

// Which of the program's commands are enabled. Written by the wrapper on the message thread, read
// there when the menus ask; every change is announced by the wrapper's change message.
struct CommandState
{
    bool openEnabled = false;
    bool closeEnabled = false;
    bool renderEnabled = false; // Render and Save...
    bool cancelEnabled = false;
    bool undoEnabled = false;
    bool redoEnabled = false;

    bool operator== (const CommandState& o) const noexcept
    {
        return openEnabled == o.openEnabled && closeEnabled == o.closeEnabled && renderEnabled == o.renderEnabled &&
               cancelEnabled == o.cancelEnabled && undoEnabled == o.undoEnabled && redoEnabled == o.redoEnabled;
    }
};
