// Hostile files through both front ends: the command-line tool (analyze and render, run as a user
// runs it) and the desktop program's wrapper (open with its analysis, render, save). Each row is an
// input or an output that someone's disk, a broken encoder, a half-finished copy or an unlucky
// moment can hand us. Every row must end in a clear error or a correct result, and never in a
// crash, a hang, a NaN in an output, a temporary file left behind or a damaged existing file.
#include "DesktopTestSupport.h"
#include "standalone/OfflinePass.h"
#include "standalone/desktop/SaveAudio.h"
#include "support/CliRunner.h"
#include "support/Signals.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <limits>
#include <map>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using clirunner::RunResult;
using namespace desktoptest;

namespace
{
constexpr double rateHz = 48000.0;
constexpr double noValue = std::numeric_limits<double>::quiet_NaN();
constexpr int hangSeconds = 60; // a run that takes longer than this has hung

// A 1 kHz sine at -20 dBFS peak on every channel: -20.0 LUFS in stereo (the K-weighting's +0.69 dB at
// 1 kHz cancels the -0.691 offset; two channels of mean square 0.005 sum to 0.01).
juce::AudioBuffer<float> tone (double seconds, int channels = 2, double rate = rateHz)
{
    return testsignals::sine (1000.0, testsignals::dbToGain (-20.0), seconds, rate, channels);
}

using Maker = std::function<bool (const juce::File&)>;

Maker written (juce::AudioBuffer<float> audio, int bits, std::function<juce::AudioFormat*()> makeFormat,
               double rate = rateHz)
{
    return [=] (const juce::File& f)
    {
        std::unique_ptr<juce::AudioFormat> format (makeFormat());
        f.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
            f.createOutputStream().release(), rate, (unsigned)audio.getNumChannels(), bits, {}, 0));
        return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    };
}

Maker wav (juce::AudioBuffer<float> audio, int bits = 16, double rate = rateHz)
{
    return written (
        std::move (audio), bits, [] { return new juce::WavAudioFormat(); }, rate);
}

Maker aiff (juce::AudioBuffer<float> audio)
{
    return written (std::move (audio), 16, [] { return new juce::AiffAudioFormat(); });
}

Maker flac (juce::AudioBuffer<float> audio)
{
    return written (std::move (audio), 16, [] { return new juce::FlacAudioFormat(); });
}

Maker ogg (juce::AudioBuffer<float> audio)
{
    return written (std::move (audio), 16, [] { return new juce::OggVorbisAudioFormat(); });
}

// The tone encoded by ffmpeg with the given codec into the given container (MP3, Opus: nothing here
// writes them).
Maker viaFfmpeg (const char* codec, const char* container)
{
    return [codec, container] (const juce::File& f)
    {
        const auto source = f.getSiblingFile (".ffmpeg-source.wav");
        const bool ok = wav (tone (3.0)) (source) &&
                        runShell ("ffmpeg -nostdin -v error -y -i " + source.getFullPathName().quoted() + " -c:a " +
                                  codec + " -f " + container + " " + f.getFullPathName().quoted()) == 0;
        source.deleteFile();
        return ok;
    };
}

juce::MemoryBlock bytesOrEmpty (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

// Where the body of a chunk (after its tag and size) starts in a WAV or AIFF file.
juce::int64 chunkBody (const juce::File& f, const char* tag)
{
    const auto bytes = bytesOrEmpty (f);
    const auto* p = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (p + i, tag, 4) == 0)
            return (juce::int64)i + 8;
    return -1;
}

// The file made by base, then cut right after `frames` 16-bit stereo frames of its sample data
// (bodyFieldBytes: what comes before the frames in the chunk body, 8 in AIFF's SSND).
Maker cutAfter (Maker base, const char* dataTag, juce::int64 bodyFieldBytes, juce::int64 frames)
{
    return [=] (const juce::File& f)
    {
        const auto body = base (f) ? chunkBody (f, dataTag) : -1;
        return body > 0 &&
               ::truncate (f.getFullPathName().toRawUTF8(), (off_t)(body + bodyFieldBytes + frames * 4)) == 0;
    };
}

// The file made by base with the size field of its WAV data chunk overwritten.
Maker withWavDataSize (Maker base, juce::uint32 size)
{
    return [=] (const juce::File& f)
    {
        const auto at = base (f) ? chunkBody (f, "data") - 4 : -1;
        auto bytes = bytesOrEmpty (f);
        if (at <= 0)
            return false;
        for (int i = 0; i < 4; ++i)
            static_cast<unsigned char*> (bytes.getData())[at + i] = (unsigned char)(size >> (8 * i));
        return f.replaceWithData (bytes.getData(), bytes.getSize());
    };
}

// Where in a file noise goes: a byte offset found in the made file.
using Place = std::function<juce::int64 (const juce::File&)>;

Place atByte (juce::int64 offset)
{
    return [offset] (const juce::File&) { return offset; };
}

Place atChunkBody (const char* tag)
{
    return [tag] (const juce::File& f) { return chunkBody (f, tag); };
}

Place halfWay()
{
    return [] (const juce::File& f) { return f.getSize() / 2; };
}

// The file made by base with `count` bytes at the place replaced by noise.
Maker scrambled (Maker base, Place place, int count)
{
    return [=] (const juce::File& f)
    {
        const auto start = base (f) ? place (f) : -1;
        auto bytes = bytesOrEmpty (f);
        if (start < 0 || (juce::int64)bytes.getSize() < start + count)
            return false;
        juce::Random random (1234);
        for (auto i = start; i < start + count; ++i)
            static_cast<unsigned char*> (bytes.getData())[i] = (unsigned char)random.nextInt (256);
        return f.replaceWithData (bytes.getData(), bytes.getSize());
    };
}

// The first `keep` bytes of the file made by base.
Maker firstBytes (Maker base, int keep)
{
    return [=] (const juce::File& f)
    { return base (f) && f.getSize() > keep && ::truncate (f.getFullPathName().toRawUTF8(), keep) == 0; };
}

Maker withSample (float value)
{
    auto audio = tone (3.0);
    audio.setSample (1, audio.getNumSamples() / 2, value);
    return wav (audio, 32);
}

bool isRegularFile (const juce::File& f)
{
    struct stat s
    {
    };
    return ::lstat (f.getFullPathName().toRawUTF8(), &s) == 0 && S_ISREG (s.st_mode);
}

// The name and bytes of every regular file in the folder (FIFOs are never opened).
std::map<juce::String, juce::MemoryBlock> contentsOf (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> contents;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isRegularFile (f) && !f.getFileName().startsWith ("."))
            contents[f.getFileName()] = bytesOrEmpty (f);
    return contents;
}

// Names in the folder and below that start with a dot: temporary files nobody removed.
juce::StringArray hiddenLeftIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, ".*"))
        names.add (f.getRelativePathFrom (folder));
    return names;
}

// Checks that an output file is whole audio without a NaN or an infinity; returns its length.
juce::int64 expectFiniteAudio (const juce::File& f)
{
    auto reader = volantra::openAudioFile (f).reader;
    EXPECT_NE (reader, nullptr) << f.getFullPathName() << " is not readable audio";
    if (reader == nullptr)
        return -1;
    juce::AudioBuffer<float> audio ((int)reader->numChannels, (int)reader->lengthInSamples);
    EXPECT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
    int nonFinite = 0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            nonFinite += std::isfinite (audio.getSample (c, i)) ? 0 : 1;
    EXPECT_EQ (nonFinite, 0) << f.getFileName();
    return reader->lengthInSamples;
}

bool finiteResults (const LoudnessResults& r)
{
    return std::isfinite (r.programLoudness) && std::isfinite (r.maxMomentaryLoudness) &&
           std::isfinite (r.maxShortTermLoudness) && std::isfinite (r.loudnessRange) && std::isfinite (r.maxTruePeak);
}

// True when text contains one of the '|'-separated alternatives.
bool mentions (const juce::String& text, const juce::String& alternatives)
{
    for (const auto& a : juce::StringArray::fromTokens (alternatives, "|", ""))
        if (text.contains (a))
            return true;
    return false;
}

// The unprivileged user that permission rows run as when the suite runs as root (root reads and
// writes everything, so a permission would never be tested).
struct Unprivileged
{
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;

    Unprivileged()
    {
        const auto* user = ::getpwnam ("nobody");
        const auto* group = ::getgrnam ("nogroup");
        found = user != nullptr && group != nullptr;
        if (found)
        {
            uid = user->pw_uid;
            gid = group->gr_gid;
        }
    }

    static bool needed() { return ::geteuid() == 0; }
    static juce::String cliPrefix() { return needed() ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : ""; }
};

// For the desktop program, which runs in this process: this thread's file access as the unprivileged
// user (the file-system ids are per thread; root's file capabilities go with them) while this lives.
class FileAccessAsUnprivileged
{
public:
    FileAccessAsUnprivileged()
    {
        if (!Unprivileged::needed())
        {
            active = true;
            return;
        }
        const Unprivileged user;
        if (!user.found)
            return;
        ::setfsgid (user.gid);
        ::setfsuid (user.uid);
        changed = true;
        // setfsuid reports no error; an invalid id returns the current one instead.
        active = (uid_t)::setfsuid ((uid_t)-1) == user.uid && (gid_t)::setfsgid ((gid_t)-1) == user.gid;
    }
    ~FileAccessAsUnprivileged()
    {
        if (changed)
        {
            ::setfsuid (::geteuid());
            ::setfsgid (::getegid());
        }
    }
    bool isActive() const noexcept { return active; }

private:
    bool active = false, changed = false;
};

// A file-size limit, which makes writes past it fail with EFBIG as a full disk fails them with ENOSPC.
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        auto limited = previous;
        limited.rlim_cur = bytes;
        set = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    bool isSet() const noexcept { return set; }

private:
    rlimit previous{};
    void (*previousHandler) (int) = SIG_DFL;
    bool set = false;
};
constexpr int fullDiskBytes = 64 * 1024;

enum class Expect
{
    refused,  // both front ends refuse with the reason; nothing is written
    measured, // both measure and render it; the loudness is checked when given
    either    // a clear error or a result, whichever the decoder makes of it
};

// What a row asks of the output side (the CLI's -o and the program's Save).
enum class Output
{
    plain,          // a fresh name in a writable folder
    readOnlyFolder, // in a folder the user cannot write to (as the unprivileged user)
    diskFull,       // over an existing file, with the disk filling up during the write
    linkToInput,    // a symbolic link to the input
    twoAtOnce       // two renders (two saves) to one name at the same time
};

struct Row
{
    const char* catches;
    Maker make;    // writes the input file; a row whose input cannot be made fails
    Expect expect; // for the input
    const char* reason = "";
    double lufs = noValue;    // the input's integrated loudness, where known
    double seconds = noValue; // the duration analyze reports, where known (a measured corrupt file's whole length)
    bool asUnprivileged = false;
    Output output = Output::plain;
};

const juce::String inputName ("input.wav"); // the name is no promise: every reader looks at the bytes

// The folders of a row: the input and what it runs in, the outputs, and a read-only folder.
struct Folders
{
    explicit Folders (const Workspace& w)
        : root (w.folder)
        , out (w.file ("out"))
        , readOnly (w.file ("readonly"))
    {
    }
    juce::File root, out, readOnly;
    juce::File input() const { return root.getChildFile (inputName); }
};

RunResult runCli (const juce::String& arguments, const Folders& folders, bool asUnprivileged,
                  const juce::String& before = {})
{
    auto r = clirunner::runShell (before + "timeout -s KILL " + juce::String (hangSeconds) + " " +
                                      (asUnprivileged ? Unprivileged::cliPrefix() : juce::String()) +
                                      clirunner::cliPath().quoted ('\'') + " " + arguments,
                                  folders.root);
    // The shell reports a process ended by a signal (also timeout's KILL) as 128 + its number.
    EXPECT_LT (r.exitCode, 128) << "crashed or hung: " << arguments << "\n" << r.err;
    EXPECT_GE (r.exitCode, 0) << arguments;
    // A decoder library may have written notes of its own before.
    if (r.exitCode != 0)
    {
        EXPECT_TRUE (r.err.startsWith ("volantra-cli: ") || r.err.contains ("\nvolantra-cli: "))
            << "no clear error: " << r.err;
    }
    return r;
}

void cliAnalyse (const Row& row, const Folders& folders)
{
    SCOPED_TRACE ("volantra-cli analyze");
    const auto r = runCli ("analyze --json " + inputName, folders, row.asUnprivileged);
    const auto json = juce::JSON::parse (r.out);
    if (r.exitCode == 0 || json.size() == 1)
    {
        // Any measurement printed is finite or null (the JSON has no NaN; a NaN would not parse).
        ASSERT_TRUE (json.isArray() && json.size() == 1) << r.out;
        const auto& o = json[0];
        for (const char* field : {"integrated_lufs", "max_momentary_lufs", "max_short_term_lufs", "loudness_range_lu",
                                  "max_true_peak_dbtp", "duration_seconds", "sample_rate"})
            EXPECT_TRUE (o[field].isVoid() || std::isfinite ((double)o[field])) << field << ": " << r.out;
        if (!std::isnan (row.lufs))
        {
            EXPECT_NEAR ((double)o["integrated_lufs"], row.lufs, 0.1) << r.out;
        }
        EXPECT_EQ ((bool)o["truncated"], mentions (r.err, "truncated")) << r.out;
        // A refused input's measurement covers what is there; a result reported as one covers it all.
        if (!std::isnan (row.seconds) && (r.exitCode == 0 || row.expect == Expect::refused))
        {
            EXPECT_NEAR ((double)o["duration_seconds"], row.seconds, 0.05) << r.out;
        }
    }
    if (row.expect == Expect::refused)
    {
        EXPECT_NE (r.exitCode, 0) << r.out;
        EXPECT_TRUE (mentions (r.err, row.reason)) << r.err;
    }
    if (row.expect == Expect::measured)
    {
        EXPECT_EQ (r.exitCode, 0) << r.err;
    }
}

// A render of the row's input as the CLI makes it; returns the output file.
void cliRender (const Row& row, const Folders& folders, juce::int64 inputLength)
{
    SCOPED_TRACE ("volantra-cli render");
    const auto plain = folders.out.getChildFile ("render.wav");
    switch (row.output)
    {
        case Output::plain:
        {
            const auto r = runCli ("render " + inputName + " -o out/render.wav", folders, row.asUnprivileged);
            if (row.expect == Expect::refused)
            {
                EXPECT_NE (r.exitCode, 0);
                EXPECT_TRUE (mentions (r.err, row.reason)) << r.err;
            }
            if (row.expect == Expect::measured)
            {
                EXPECT_EQ (r.exitCode, 0) << r.err;
            }
            // Written only by a render that went through, normalised or said not to be.
            if (r.exitCode == 0 || r.err.contains ("written but not normalised"))
            {
                EXPECT_EQ (expectFiniteAudio (plain), inputLength);
            }
            else
            {
                EXPECT_FALSE (plain.exists()) << r.err;
            }
            break;
        }
        case Output::readOnlyFolder:
        {
            const auto r = runCli ("render " + inputName + " -o readonly/render.wav", folders, true);
            EXPECT_EQ (r.exitCode, 1);
            EXPECT_TRUE (r.err.contains ("readonly/render.wav") && r.err.containsIgnoreCase ("permission denied"))
                << r.err;
            break;
        }
        case Output::diskFull:
        {
            const auto r = runCli ("render " + inputName + " -o out/existing.wav --overwrite", folders, false,
                                   "ulimit -f " + juce::String (fullDiskBytes / 1024) + " && ");
            EXPECT_EQ (r.exitCode, 1);
            EXPECT_TRUE (r.err.contains ("write failed")) << r.err;
            break;
        }
        case Output::linkToInput:
        {
            const auto r = runCli ("render " + inputName + " -o out/link.wav --overwrite", folders, false);
            EXPECT_EQ (r.exitCode, 1);
            EXPECT_TRUE (r.err.contains ("is the input file")) << r.err;
            break;
        }
        case Output::twoAtOnce:
        {
            Workspace captures[2];
            std::unique_ptr<clirunner::CliProcess> runs[2];
            for (int i = 0; i < 2; ++i)
                runs[i] = std::make_unique<clirunner::CliProcess> (
                    juce::StringArray{"render", inputName, "-o", "out/render.wav"}, folders.root, captures[i].folder);
            int succeeded = 0;
            for (auto& run : runs)
            {
                ASSERT_TRUE (run->started());
                const auto r = run->wait();
                EXPECT_EQ (r.killedBySignal, 0);
                EXPECT_TRUE (r.exitCode == 0 || (r.exitCode == 1 && r.err.contains ("already exists"))) << r.err;
                succeeded += r.exitCode == 0 ? 1 : 0;
            }
            EXPECT_EQ (succeeded, 1) << "exactly one of the two renders wins";
            EXPECT_EQ (expectFiniteAudio (plain), inputLength);
            break;
        }
    }
}

// The desktop program's open (and its analysis) and render of the row's input.
void programOpenAndRender (const Row& row, const Folders& folders, WrapperRig& rig, juce::int64 inputLength)
{
    SCOPED_TRACE ("desktop program");
    auto& wrapper = *rig.wrapper;
    bool opened = false;
    {
        FileAccessAsUnprivileged access;
        ASSERT_TRUE (!row.asUnprivileged || access.isActive()) << "cannot act as the unprivileged user";
        opened = wrapper.openFile (folders.input());
    }
    if (opened)
    {
        ASSERT_TRUE (rig.finishPass (hangSeconds * 1000)) << "the analysis hung";
        opened = wrapper.hasOpenFile();
    }
    if (!opened)
    {
        EXPECT_TRUE (wrapper.getMessage().contains (inputName)) << wrapper.getMessage();
        EXPECT_NE (row.expect, Expect::measured) << wrapper.getMessage();
        if (row.expect == Expect::refused)
        {
            EXPECT_TRUE (mentions (wrapper.getMessage(), row.reason)) << wrapper.getMessage();
        }
        return;
    }
    EXPECT_NE (row.expect, Expect::refused) << "opened";
    const auto source = wrapper.getSourceResults();
    EXPECT_TRUE (finiteResults (source));
    if (!std::isnan (row.lufs))
    {
        EXPECT_NEAR (source.programLoudness, row.lufs, 0.1);
    }

    if (!wrapper.startRender())
    {
        // Only a source with nothing to normalise may be refused (a decoder's silence, say).
        EXPECT_TRUE (wrapper.getMessage().contains ("Cannot normalise")) << wrapper.getMessage();
        EXPECT_NE (row.expect, Expect::measured);
        return;
    }
    ASSERT_TRUE (rig.finishPass (hangSeconds * 1000)) << "the render hung";
    ASSERT_EQ (wrapper.getHistory()->size(), 2) << wrapper.getMessage();
    EXPECT_TRUE (finiteResults (wrapper.getProcessor().results.load()));
    EXPECT_EQ (expectFiniteAudio (wrapper.currentFile()), inputLength);
}

// The desktop program's Save of its render for the output rows.
void programSave (const Row& row, const Folders& folders, WrapperRig& rig)
{
    SCOPED_TRACE ("desktop program's Save");
    auto& wrapper = *rig.wrapper;
    ASSERT_TRUE (rig.openAndAnalyse (folders.input())) << wrapper.getMessage();
    // The unprivileged user saves the source's own state: the program's render folder is private to root.
    if (row.output != Output::readOnlyFolder)
    {
        ASSERT_TRUE (rig.render()) << wrapper.getMessage();
    }
    const auto state = wrapper.currentFile();
    switch (row.output)
    {
        case Output::plain:
            break;
        case Output::readOnlyFolder:
        {
            FileAccessAsUnprivileged access;
            ASSERT_TRUE (access.isActive()) << "cannot act as the unprivileged user";
            EXPECT_FALSE (wrapper.saveCurrentState (folders.readOnly.getChildFile ("render.wav")));
            EXPECT_TRUE (wrapper.getMessage().startsWith ("Not saved") &&
                         wrapper.getMessage().containsIgnoreCase ("permission denied"))
                << wrapper.getMessage();
            break;
        }
        case Output::diskFull:
        {
            FileSizeLimit limit (fullDiskBytes);
            ASSERT_TRUE (limit.isSet());
            EXPECT_FALSE (wrapper.saveCurrentState (folders.out.getChildFile ("existing.wav")));
            EXPECT_TRUE (wrapper.getMessage().startsWith ("Not saved") &&
                         !wrapper.getMessage().containsIgnoreCase ("permission"))
                << wrapper.getMessage();
            break;
        }
        case Output::linkToInput:
            EXPECT_FALSE (wrapper.saveCurrentState (folders.out.getChildFile ("link.wav")));
            EXPECT_TRUE (wrapper.getMessage().contains ("source")) << wrapper.getMessage();
            break;
        case Output::twoAtOnce:
        {
            // Two programs saving to one name: the name ends up holding one whole copy.
            const auto target = folders.out.getChildFile ("saved.wav");
            volantra::SaveOutcome outcomes[2];
            std::thread other ([&] { outcomes[1] = volantra::saveAudioAs (state, {}, target, folders.input()); });
            outcomes[0] = volantra::saveAudioAs (state, {}, target, folders.input());
            other.join();
            for (const auto& outcome : outcomes)
            {
                EXPECT_TRUE (outcome.result == volantra::SaveOutcome::Result::saved ||
                             outcome.message.startsWith ("Not saved"))
                    << outcome.message;
            }
            EXPECT_EQ (bytesOrEmpty (target), bytesOrEmpty (state));
            break;
        }
    }
}
} // namespace

TEST (HostileFiles, EveryFrontEndEndsInAClearErrorOrACorrectResult)
{
    const auto stereo = tone (3.0);
    // Four seconds, -20 then -40 LUFS: the copies cut after two seconds keep the -20 part only.
    const auto steps = testsignals::toneSegments ({{-20.0, 2.0}, {-40.0, 2.0}}, rateHz, 2);
    const auto cutFrames = (juce::int64) (2.0 * rateHz);

    const Row rows[] = {
        {"an empty file", [] (const juce::File& f) { return f.replaceWithText (""); }, Expect::refused,
         "not a readable audio file"},
        {"a WAV header and no audio", firstBytes (wav (stereo), 44), Expect::refused,
         "truncated|no audio|not a readable audio file"},
        {"a truncated WAV: analysis measures what is there and says so", cutAfter (wav (steps), "data", 0, cutFrames),
         Expect::refused, "truncated", -20.0, 2.0},
        {"a truncated AIFF", cutAfter (aiff (steps), "SSND", 8, cutFrames), Expect::refused, "truncated", -20.0, 2.0},
        {"a header declaring 100 MB over one second of audio", withWavDataSize (wav (tone (1.0)), 100000000),
         Expect::refused, "truncated", noValue, 1.0},
        {"a WAV still being written (data size 0xFFFFFFFF)", withWavDataSize (wav (steps), 0xffffffffu),
         Expect::refused, "incomplete"},
        {"a WAV still being written (data size 0, audio after it)", withWavDataSize (wav (steps), 0), Expect::refused,
         "incomplete"},
        {"a WAV whose format chunk is noise", scrambled (wav (stereo), atChunkBody ("fmt "), 16), Expect::either, "",
         noValue, 3.0},
        {"a WAV with noise among its samples", scrambled (wav (stereo), halfWay(), 4096), Expect::measured},
        {"an AIFF whose header is noise", scrambled (aiff (stereo), atChunkBody ("COMM"), 18), Expect::either, "",
         noValue, 3.0},
        {"a FLAC whose stream information is noise", scrambled (flac (stereo), atByte (8), 34), Expect::either, "",
         noValue, 3.0},
        {"a FLAC with noise in its frames", scrambled (flac (stereo), halfWay(), 2048), Expect::either, "", noValue,
         3.0},
        {"an Ogg Vorbis whose headers are noise", scrambled (ogg (stereo), atByte (28), 64), Expect::either, "",
         noValue, 3.0},
        {"an Ogg Vorbis with noise in its pages", scrambled (ogg (stereo), halfWay(), 2048), Expect::either, "",
         noValue, 3.0},
        {"an MP3 with noise in its frames", scrambled (viaFfmpeg ("libmp3lame", "mp3"), halfWay(), 2048),
         Expect::either, "", noValue, 3.0},
        {"an MP3 cut in the middle of a frame", firstBytes (viaFfmpeg ("libmp3lame", "mp3"), 20001), Expect::either, "",
         noValue, 3.0},
        {"an Ogg Opus whose headers are noise", scrambled (viaFfmpeg ("libopus", "ogg"), atByte (28), 64),
         Expect::either, "", noValue, 3.0},
        {"an Ogg Opus with noise in its pages", scrambled (viaFfmpeg ("libopus", "ogg"), halfWay(), 2048),
         Expect::either, "", noValue, 3.0},
        {"an Ogg Vorbis whose last page is damaged, so that its length cannot be read",
         [] (const juce::File& f)
         {
             return juce::File (VOLANTRA_SOURCE_DIR "/tests/fuzz/corpus/AudioFile/finding-ogg-of-unknown-length")
                 .copyFileTo (f);
         },
         Expect::refused, "length cannot be read"},
        {"7 channels", wav (tone (1.0, 7)), Expect::refused, "7 channels"},
        {"8 channels", wav (tone (1.0, 8)), Expect::refused, "8 channels"},
        {"7999 Hz", wav (tone (3.0, 2, 7999.0), 16, 7999.0), Expect::refused, "unsupported sample rate"},
        {"768 kHz", wav (tone (3.0, 2, 768000.0), 24, 768000.0), Expect::measured, "", -20.0, 3.0},
        {"a float sample that is not a number", withSample (std::numeric_limits<float>::quiet_NaN()), Expect::refused,
         "not a number"},
        {"a float sample that is infinite", withSample (-std::numeric_limits<float>::infinity()), Expect::refused,
         "not a number"},
        {"a folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); }, Expect::refused, "is a folder"},
        {"a FIFO with no writer",
         [] (const juce::File& f) { return ::mkfifo (f.getFullPathName().toRawUTF8(), 0644) == 0; }, Expect::refused,
         "not a regular file"},
        {"a file the user may not read",
         [stereo] (const juce::File& f)
         { return wav (stereo) (f) && ::chmod (f.getFullPathName().toRawUTF8(), 0) == 0; },
         Expect::refused, "permission denied", noValue, noValue, true},

        {"an output folder the user may not write to", wav (stereo), Expect::measured, "", -20.0, 3.0, false,
         Output::readOnlyFolder},
        {"a disk that fills during the write, over an existing file", wav (tone (10.0)), Expect::measured, "", -20.0,
         10.0, false, Output::diskFull},
        {"an output that is a symbolic link to the input", wav (stereo), Expect::measured, "", -20.0, 3.0, false,
         Output::linkToInput},
        {"two renders to one output at once", wav (tone (10.0)), Expect::measured, "", -20.0, 10.0, false,
         Output::twoAtOnce},
    };

    Workspace w;
    ASSERT_EQ (::chmod (w.folder.getFullPathName().toRawUTF8(), 0755), 0); // reachable by the unprivileged user
    if (Unprivileged::needed())
    {
        ASSERT_TRUE (Unprivileged().found) << "no user nobody or group nogroup to run the permission rows as";
    }
    const Folders folders (w);
    WrapperRig rig (w);
    const auto folderOfRenders = rig.renderFolder.getFolder().getFileName();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.catches);
        // A fresh folder for each row, holding the input and what the row needs beside it.
        rig.wrapper->closeFile();
        for (const auto& f : w.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            if (f.getFileName() != folderOfRenders)
            {
                ::chmod (f.getFullPathName().toRawUTF8(), 0755);
                f.deleteRecursively();
            }
        ASSERT_TRUE (folders.out.createDirectory().wasOk());
        ASSERT_TRUE (folders.readOnly.createDirectory().wasOk());
        ASSERT_EQ (::chmod (folders.readOnly.getFullPathName().toRawUTF8(), 0555), 0);
        ASSERT_TRUE (row.make (folders.input())) << "the row's input could not be made";
        ASSERT_TRUE (folders.input().exists());
        ASSERT_TRUE (folders.out.getChildFile ("existing.wav").replaceWithText ("someone's master"));
        ASSERT_TRUE (folders.input().createSymbolicLink (folders.out.getChildFile ("link.wav"), true));

        juce::int64 inputLength = -1;
        if (auto reader = isRegularFile (folders.input()) ? volantra::openAudioFile (folders.input()).reader : nullptr)
            inputLength = reader->lengthInSamples;
        const auto before = contentsOf (folders.root);
        const auto outBefore = contentsOf (folders.out);

        if (row.output == Output::plain)
        {
            cliAnalyse (row, folders);
            cliRender (row, folders, inputLength);
            programOpenAndRender (row, folders, rig, inputLength);
        }
        else
        {
            cliRender (row, folders, inputLength);
            programSave (row, folders, rig);
        }

        // Nothing that was there changed; nothing half-made was left.
        EXPECT_TRUE (contentsOf (folders.root) == before) << "an existing file changed";
        auto outAfter = contentsOf (folders.out);
        for (const char* made : {"render.wav", "saved.wav"})
            outAfter.erase (made);
        EXPECT_TRUE (outAfter == outBefore) << "an existing output changed";
        EXPECT_EQ (hiddenLeftIn (w.folder).joinIntoString (", "), "");
        EXPECT_EQ (folders.readOnly.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
    rig.wrapper->closeFile();
    EXPECT_EQ (rig.renderFolder.getFolder().getNumberOfChildFiles (juce::File::findFiles), 0)
        << "the program's render files outlive the file they were made from";
}
