#include "AlbumLoudness.h"

void AlbumLoudness::add (const DravoLoudnessModule& programme) noexcept
{
    // Same bin widths by construction, so neither merge can be refused.
    momentary.merge (programme.getMomentaryHistogram());
    shortTerm.merge (programme.getShortTermHistogram());
}

void AlbumLoudness::reset() noexcept
{
    momentary.clear();
    shortTerm.clear();
}
