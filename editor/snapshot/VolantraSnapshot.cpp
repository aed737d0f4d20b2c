// Photographs the editor, to check its layout by eye and to show it in the README.
//
//   volantra-snapshot <folder>      renders the plug-in window and the desktop program's window to
//                                   <folder>/window-plugin.png and <folder>/window-standalone.png;
//                                   no display needed.
//   volantra-snapshot --window [s]  shows the plug-in window on the display for s seconds (default 20)
//                                   at the top-left corner, for scripts/snapshot-window to photograph
//                                   a real window under Xvfb.
//
// Both show the processor with plausible measurements of a loud pop master, so that every label and
// slider carries a realistic text.

#include "editor/AnalizeAudioProcessorEditor.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
// A loud master measured in analyze mode (LUFS, LU, dBTP).
void setPlausibleMeasurements (AnalizeAudioProcessor& processor)
{
    LoudnessResults r;
    r.maxMomentaryLoudness = -6.84f;
    r.maxShortTermLoudness = -8.27f;
    r.programLoudness = -9.63f;
    r.loudnessRange = 5.2f;
    r.maxTruePeak = 0.41f;
    processor.results.store (r);
    processor.setParameterValue (3, 0.0759494f); // release 0.175 s
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// One shot of the window in each form, or the plug-in window on the display. A JUCE application
// rather than a bare main(): JUCE then sets up X11 for a program of its own (thread support, and an
// error handler, without which the X errors of a screen with no window manager end the process).
class SnapshotApplication : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "volantra-snapshot"; }
    const juce::String getApplicationVersion() override { return "2.0.2"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        const juce::String first = args.isEmpty() ? juce::String() : args[0];
        if (first == "--window")
        {
            const int seconds = args.size() > 1 ? juce::jmax (1, args[1].getIntValue()) : 20;
            showWindow();
            startTimer (seconds * 1000);
        }
        else if (first.isNotEmpty() && !first.startsWith ("-"))
        {
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (first);
            prepareSnapshots();
            // A few refresh ticks first, and time for the progress bar to glide to its value.
            startTimer (1500);
        }
        else
        {
            std::cerr << "usage: volantra-snapshot <folder> | --window [seconds]\n";
            setApplicationReturnValue (2);
            quit();
        }
    }

    void shutdown() override
    {
        stopTimer();
        if (window != nullptr)
            window->removeFromDesktop();
        window.reset();
        programEditor.reset();
        pluginEditor.reset();
        programProcessor.reset();
        pluginProcessor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    void showWindow()
    {
        pluginProcessor = std::make_unique<AnalizeAudioProcessor> (ProcessorForm::headless);
        setPlausibleMeasurements (*pluginProcessor);
        window = std::make_unique<AnalizeAudioProcessorEditor> (*pluginProcessor);
        window->setName ("Volantra");
        window->setTopLeftPosition (0, 0);
        window->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setVisible (true);
    }

    void prepareSnapshots()
    {
        pluginProcessor = std::make_unique<AnalizeAudioProcessor> (ProcessorForm::headless);
        setPlausibleMeasurements (*pluginProcessor);
        pluginEditor = std::make_unique<AnalizeAudioProcessorEditor> (*pluginProcessor);

        // The standalone form writes its results file when it is destroyed: keep that out of the
        // machine-wide folder.
        programProcessor = std::make_unique<AnalizeAudioProcessor> (ProcessorForm::standalone, resultsFile.getFile());
        setPlausibleMeasurements (*programProcessor);
        programProcessor->passStatus.store ((int)PassStatus::analyzing);
        programProcessor->passProgress.store (0.62);
        programEditor = std::make_unique<AnalizeAudioProcessorEditor> (*programProcessor);
    }

    void timerCallback() override
    {
        stopTimer();
        if (pluginEditor != nullptr)
            setApplicationReturnValue (writeSnapshots());
        quit();
    }

    int writeSnapshots()
    {
        if (!folder.createDirectory())
        {
            std::cerr << "cannot create " << folder.getFullPathName() << "\n";
            return 1;
        }
        const std::pair<juce::Component*, const char*> shots[] = {{pluginEditor.get(), "window-plugin.png"},
                                                                  {programEditor.get(), "window-standalone.png"}};
        for (const auto& [editor, name] : shots)
        {
            const auto file = folder.getChildFile (name);
            if (!writePng (editor->createComponentSnapshot (editor->getLocalBounds()), file))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                return 1;
            }
            std::cout << file.getFullPathName() << "\n";
        }
        return 0;
    }

    juce::File folder;
    juce::TemporaryFile resultsFile{".xml"};
    std::unique_ptr<AnalizeAudioProcessor> pluginProcessor, programProcessor;
    std::unique_ptr<AnalizeAudioProcessorEditor> pluginEditor, programEditor, window;
};
} // namespace

START_JUCE_APPLICATION (SnapshotApplication)
