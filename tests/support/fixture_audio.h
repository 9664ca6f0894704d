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

} // namespace FixtureAudio
