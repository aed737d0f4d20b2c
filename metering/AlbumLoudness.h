#pragma once

#include "DravoLoudnessModule.h"
#include "LoudnessHistogram.h"

// The gated loudness of several programmes measured as one: an album, or any set of files that
// must keep their level differences. Each programme's meter hands over the blocks it counted, and
// the gates act on all of them together, exactly as over the programmes played one after another
// (but for the few blocks that would straddle two of them), whatever their rates and lengths. This
// is not an average of the programmes' values: a quiet track's blocks can fall under the set's
// relative gate, and a long track weighs more than a short one.
//
// Values are LUFS (range: LU); -70 while nothing has been counted. Not thread-safe; no audio
// thread involved (add is called between passes, with the meter at rest).
class AlbumLoudness
{
public:
    // Counts every block the meter counted since its last reset.
    void add (const DravoLoudnessModule& programme) noexcept;
    void reset() noexcept;

    bool isEmpty() const noexcept { return momentary.isEmpty(); }
    float programLoudness() const noexcept { return momentary.gatedLoudness(); } // not rounded
    LoudnessHistogram::Range loudnessRange() const noexcept { return shortTerm.rangeQuery(); }

private:
    LoudnessHistogram momentary{DravoLoudnessModule::gatingBinsPerLu};
    LoudnessHistogram shortTerm{DravoLoudnessModule::rangeBinsPerLu};
};
