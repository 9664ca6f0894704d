/*
 * Produces test audio by running ffmpeg on a generated sine source, so no recordings need to be
 * stored. `savedVersion` builds on `make` and adds a plain cover picture in the same folder.
 */
#include "fixture_audio.h"

#include "model/app_environment.h"

#include <QDir>
#include <QImage>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace FixtureAudio {

bool make(const QString& path, Format format, double seconds, int frequency)
{
    QStringList args {u"-nostdin"_s, u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s,
        u"-i"_s, u"sine=frequency=%1:duration=%2:sample_rate=44100"_s.arg(frequency).arg(seconds)};
    // Codec and container are both named, so the result does not depend on the extension in
    // `path`.
    switch (format) {
    case Format::Wav:
        args << u"-c:a"_s << u"pcm_s16le"_s << u"-f"_s << u"wav"_s;
        break;
    case Format::Mp3:
        args << u"-c:a"_s << u"libmp3lame"_s << u"-b:a"_s << u"128k"_s << u"-f"_s << u"mp3"_s;
        break;
    case Format::Flac:
        args << u"-c:a"_s << u"flac"_s << u"-f"_s << u"flac"_s;
        break;
    case Format::M4a:
        args << u"-c:a"_s << u"aac"_s << u"-b:a"_s << u"128k"_s << u"-f"_s << u"ipod"_s;
        break;
    }
    // The "file:" prefix keeps a colon in the path from being read as a protocol.
    args << u"file:"_s + path;
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(AppEnvironment::findTool(u"ffmpeg"_s), args);
    // Waiting fails if ffmpeg cannot start or needs over 60 seconds; the exit code means something
    // only after a normal exit.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

QString savedVersion(const QString& folder, int frequency)
{
    QDir().mkpath(folder);
    const QString audio = folder + u"/a.mp3"_s;
    if (!make(audio, Format::Mp3, 2.0, frequency))
        qFatal("no fixture audio");
    QImage cover(1440, 1439, QImage::Format_RGB32);
    cover.fill(Qt::darkRed);
    cover.save(folder + u"/封面.png"_s, "PNG");
    return audio;
}

} // namespace FixtureAudio
