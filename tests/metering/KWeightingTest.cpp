#include "metering/KWeighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
// BS.1770's two K-weighting stages at 48 kHz as the standard prints them (double precision).
constexpr double standardShelf48k[5] = {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241,
                                        0.73248077421585};
constexpr double standardHighPass48k[5] = {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};

std::vector<double> asVector (const BiquadCoefficients& c)
{
    return {c.b0, c.b1, c.b2, c.a1, c.a2};
}

// |H(e^jw)| of a normalised biquad, in closed form.
double magnitude (const std::vector<double>& c, double frequencyHz, double sampleRateHz)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * frequencyHz / sampleRateHz);
    return std::abs ((c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 + c[3] * z1 + c[4] * z1 * z1));
}

double kWeightingGainDb (const KWeightingCoefficients& k, double frequencyHz, double sampleRateHz)
{
    return 20.0 * std::log10 (magnitude (asVector (k.shelf), frequencyHz, sampleRateHz) *
                              magnitude (asVector (k.highPass), frequencyHz, sampleRateHz));
}

void expectCloseRelative (const std::vector<double>& actual, const double* expected, double tolerance)
{
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], tolerance * std::abs (expected[i])) << "coefficient " << i;
}
} // namespace

TEST (KWeighting, DesignAt48kHzReproducesTheStandardsCoefficients)
{
    const auto designed = designKWeighting (48000.0);
    // Single precision holds about 6e-8 relative; a few ulps of slack.
    expectCloseRelative (asVector (designed.shelf), standardShelf48k, 1.0e-6);
    expectCloseRelative (asVector (designed.highPass), standardHighPass48k, 1.0e-6);

    const auto published = kWeightingForRate (48000.0);
    ASSERT_TRUE (published.has_value());
    expectCloseRelative (asVector (published->shelf), standardShelf48k, 1.0e-6);
    expectCloseRelative (asVector (published->highPass), standardHighPass48k, 1.0e-6);
}

TEST (KWeighting, PublishedRowsAgreeWithTheDesignAtTheirRates)
{
    // Catches a mistyped or misplaced row: the rows and the design come from the same analogue stages.
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        const auto row = kWeightingForRate (rate);
        ASSERT_TRUE (row.has_value());
        const auto designed = designKWeighting (rate);
        const auto designedShelf = asVector (designed.shelf), designedHighPass = asVector (designed.highPass);
        expectCloseRelative (asVector (row->shelf), designedShelf.data(), 1.0e-6);
        expectCloseRelative (asVector (row->highPass), designedHighPass.data(), 1.0e-6);
    }
}

TEST (KWeighting, RateSelection)
{
    // Rows are chosen by the whole-hertz rate.
    const auto row44k = kWeightingForRate (44100.0);
    const auto nearly44k = kWeightingForRate (44100.9);
    ASSERT_TRUE (row44k && nearly44k);
    EXPECT_EQ (asVector (row44k->shelf), asVector (nearly44k->shelf));
    EXPECT_EQ (asVector (row44k->highPass), asVector (nearly44k->highPass));

    // A rate without a row gets its own design, not a neighbour's row.
    const auto at32k = kWeightingForRate (32000.0);
    ASSERT_TRUE (at32k.has_value());
    EXPECT_EQ (asVector (at32k->shelf), asVector (designKWeighting (32000.0).shelf));
    EXPECT_NE (asVector (at32k->shelf), asVector (kWeightingForRate (48000.0)->shelf));

    EXPECT_TRUE (kWeightingForRate (8000.0).has_value());
    for (double unsupported : {7999.9, 4000.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()})
    {
        SCOPED_TRACE (unsupported);
        EXPECT_FALSE (kWeightingForRate (unsupported).has_value());
    }
}

TEST (KWeighting, GainAt997HzIsTheStandardsOffsetAtEveryRate)
{
    // BS.1770's -0.691 dB offset cancels the K-weighting gain at 997 Hz (so a full-scale sine reads
    // -3.01 LKFS per channel). A filter made for another rate misses it by much more than the bilinear
    // transform's warping, which stays under a few hundredths of a dB here.
    for (double rate :
         {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 50000.0, 88200.0, 96000.0, 176400.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        const auto k = kWeightingForRate (rate);
        ASSERT_TRUE (k.has_value());
        EXPECT_NEAR (kWeightingGainDb (*k, 997.0, rate), 0.691, 0.05);
    }
}

TEST (KWeighting, BiquadSteadyStateMatchesItsTransferFunction)
{
    // A sine through the cascade comes out scaled by |H|: catches a sign or a swapped coefficient in
    // the filter structure, which the coefficient tests cannot see.
    const double rate = 48000.0;
    const auto k = kWeightingForRate (rate);
    ASSERT_TRUE (k.has_value());

    for (double frequency : {30.0, 200.0, 997.0, 5000.0, 15000.0})
    {
        SCOPED_TRACE (frequency);
        Biquad shelf, highPass;
        shelf.setCoefficients (k->shelf);
        highPass.setCoefficients (k->highPass);

        const int settle = (int)rate; // the 38 Hz high-pass decays within a fraction of a second
        const int measured = (int)rate;
        double sumSquares = 0.0;
        for (int n = 0; n < settle + measured; ++n)
        {
            const double x = std::sin (2.0 * M_PI * frequency * n / rate);
            const double y = highPass.processSample (shelf.processSample (x));
            if (n >= settle)
                sumSquares += y * y;
        }
        // Whole periods in one second: the mean square of a unit sine of gain g is g^2 / 2.
        const double gainDb = 10.0 * std::log10 (2.0 * sumSquares / measured);
        EXPECT_NEAR (gainDb, kWeightingGainDb (*k, frequency, rate), 0.01);
    }
}

TEST (KWeighting, BiquadResetClearsTheState)
{
    const auto k = kWeightingForRate (48000.0);
    ASSERT_TRUE (k.has_value());
    Biquad fresh, used;
    fresh.setCoefficients (k->shelf);
    used.setCoefficients (k->shelf);
    for (int n = 0; n < 100; ++n)
        used.processSample (0.5);
    used.reset();
    for (double x : {1.0, 0.0, -0.25, 0.0, 0.0})
        EXPECT_EQ (used.processSample (x), fresh.processSample (x));
}
