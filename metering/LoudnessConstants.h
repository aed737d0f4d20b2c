#pragma once

// Constants of ITU-R BS.1770 / EBU R128 as this meter uses them.
namespace bs1770
{
constexpr float floorLufs = -70.0f; // lowest reported value; also "nothing measured"
// Highest loudness the meter reports and counts. Full-scale material reads up to about +8.5 LUFS (a
// square wave in all five weighted channels); the headroom above covers floating-point audio over
// full scale, and anything louder still reads +30.
constexpr float highestLufs = 30.0f;
constexpr float absoluteGateLufs = -70.0f;   // blocks at or below the floor carry no programme
constexpr float relativeGateLu = 10.0f;      // programme loudness: gate 10 LU below the ungated mean
constexpr float rangeRelativeGateLu = 20.0f; // loudness range: gate 20 LU below the ungated mean
constexpr float loudnessOffsetDb = -0.691f;  // makes a 997 Hz full-scale sine read -3.01 LUFS per channel
constexpr double momentaryWindowSeconds = 0.4;
constexpr double shortTermWindowSeconds = 3.0;
constexpr double reportHopSeconds = 0.1;         // momentary and short-term values are reported at 10 Hz
constexpr double lowestSupportedRateHz = 8000.0; // below it the K-weighting shelf sits above Nyquist
constexpr int maxChannels = 6;
} // namespace bs1770
