#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

//! Makes a song's audio file one the release site accepts: MP3, WAV and FLAC keep their bytes, ISO-media
//! audio (M4A) is converted to MP3 at 192 kbit/s. The input file is never changed or removed.
namespace AudioCompatibility {

//! The two programs of the conversion and the time each may run. Callers fill it from
//! AppEnvironment::tools (ffmpeg, lame) and Timing (processDeadline, processGrace).
struct ConversionOptions
{
    QString ffmpeg; //!< decodes the ISO media to 16-bit little-endian PCM WAV
    QString lame; //!< encodes that WAV to MP3
    std::chrono::milliseconds deadline {std::chrono::seconds(300)}; //!< per program, from its launch
    std::chrono::milliseconds grace {std::chrono::seconds(2)}; //!< between terminate and kill
};

//! "m4a", "wav", "flac" or "mp3", decided from the first 16 bytes of the file, never from its name.
//! Throws FileError when the file cannot be read, PelinoAppError when no signature matches.
QString extensionFor(const QString& path);

//! The absolute path of the upload-ready file: the input itself when its extension already fits its
//! content, else a copy "<stem>.<extension>" beside it, or for ISO media "<stem>.portal.mp3" (always
//! converted anew). Temporaries lie beside the input and never outlive the call. The programs run
//! asynchronously and the copies on the thread pool, so the calling thread stays free.
QCoro::Task<QString> prepare(QString path, ConversionOptions options);

} // namespace AudioCompatibility
