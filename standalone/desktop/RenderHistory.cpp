#include "RenderHistory.h"

RenderHistory::~RenderHistory()
{
    for (size_t i = 1; i < states.size(); ++i)
        deleteRenderFile (states[i]);
}

void RenderHistory::deleteRenderFile (const RenderState& state)
{
    if (state.file.existsAsFile())
        state.file.deleteFile();
}

void RenderHistory::push (const RenderState& state)
{
    // Nothing refers to the discarded renders any more: their files go at once rather than at exit.
    while ((int)states.size() > currentIndex + 1)
    {
        if (states.size() > 1)
            deleteRenderFile (states.back());
        states.pop_back();
    }
    states.push_back (state);
    currentIndex = (int)states.size() - 1;
}

bool RenderHistory::undo() noexcept
{
    if (!canUndo())
        return false;
    --currentIndex;
    return true;
}

bool RenderHistory::redo() noexcept
{
    if (!canRedo())
        return false;
    ++currentIndex;
    return true;
}
