#pragma once

#include "processor/LoudnessResults.h"
#include "processor/Normalization.h"

#include <juce_core/juce_core.h>

#include <vector>

// One pass over the open file: state 0 is the analysed source, every later state a finished render.
struct RenderState
{
    LoudnessResults results;            // state 0: the source's measurements; later: the rendered output's
    juce::File file;                    // state 0: the user's source file; later: a render file we own
    NormalizationParameters parameters; // the settings in force when the state was made
    juce::String report;                // later states: what the render delivered, for the status label
};

// The linear history of one open file with its current position. Message thread only.
// Render files (every state after the first) belong to the history: a state that is discarded, and
// every state when the history is deleted, takes its file with it. The source file is never deleted.
class RenderHistory
{
public:
    RenderHistory() = default;
    ~RenderHistory();

    // Discards the states after the current one (deleting their files), appends the new state and
    // makes it current.
    void push (const RenderState& state);

    bool isEmpty() const noexcept { return states.empty(); }
    int size() const noexcept { return (int)states.size(); }
    int getCurrentIndex() const noexcept { return currentIndex; }
    const RenderState& currentState() const { return states[(size_t)currentIndex]; }
    const RenderState& operator[] (int index) const { return states[(size_t)index]; }

    bool canUndo() const noexcept { return currentIndex > 0; }
    bool canRedo() const noexcept { return currentIndex < size() - 1; }
    bool undo() noexcept;
    bool redo() noexcept;

private:
    static void deleteRenderFile (const RenderState&);

    std::vector<RenderState> states;
    int currentIndex = -1;

    JUCE_DECLARE_NON_COPYABLE (RenderHistory)
};
