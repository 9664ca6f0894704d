#pragma once

#include <QString>

//! Fixture audio made at test time with ffmpeg: a sine tone of the given length.
namespace FixtureAudio {

enum class Format {
    Wav,
    Mp3,
    Flac,
    M4a, //!< AAC in an ISO media container
};

//! Writes the tone to path; returns false (with the reason on stderr) when ffmpeg fails.
bool make(const QString& path, Format format, double seconds = 1.0, int frequency = 440);

//! A saved song version as the studio leaves it: "<folder>/a.mp3", a 2-second tone of `frequency`, and a
//! 1440 × 1439 cover "封面.png" beside it; the audio's path. Fails the process when ffmpeg cannot make it.
QString savedVersion(const QString& folder, int frequency);

} // namespace FixtureAudio
