#include "records/audio_compatibility.h"

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/process_runner.h"
#include "platform/thread_pool.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace AudioCompatibility {
namespace {

constexpr qint64 signatureBytes = 16;
constexpr qint64 minimumResultSize = 1025;

// The full path split at the last dot of the file name; a leading dot starts a name, not an extension.
struct PathParts
{
    QString stem;
    QString extension;
};

PathParts splitExtension(const QString& absolutePath)
{
    const qsizetype slash = absolutePath.lastIndexOf(u'/');
    const qsizetype dot = absolutePath.lastIndexOf(u'.');
    if (dot > slash + 1)
        return {absolutePath.left(dot), absolutePath.mid(dot + 1)};
    return {absolutePath, QString()};
}

// The temporaries of one call: held while it works, so a sweep of the folder leaves them alone, and removed
// on every exit path, exceptions included.
class Temporaries
{
public:
    QString add(const QString& path)
    {
        m_held.push_back(std::make_unique<FileIO::HeldTemporary>(path));
        return path;
    }

private:
    std::vector<std::unique_ptr<FileIO::HeldTemporary>> m_held;
};

// Streams the source into the held temporary; audio files can be large, so never all in memory.
void copyFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw FileError(u"无法读取文件：%1（%2）"_s.arg(source, in.errorString()));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(u"无法写入文件：%1（%2）"_s.arg(target, out.errorString()));
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 read = in.read(buffer.data(), buffer.size());
        if (read < 0)
            throw FileError(u"无法读取文件：%1（%2）"_s.arg(source, in.errorString()));
        if (read == 0)
            break;
        if (out.write(buffer.constData(), read) != read)
            throw FileError(u"无法写入文件：%1（%2）"_s.arg(target, out.errorString()));
    }
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw FileError(u"无法写入文件：%1（%2）"_s.arg(target, out.errorString()));
}

// rename(2) replaces the target in one step, so an older file stays until the new one is complete.
void moveOver(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        const int error = errno;
        throw FileError(u"无法移动文件：%1（%2）"_s.arg(to, FileIO::systemReason(error)));
    }
}

void checkEncoderOutput(const QString& path)
{
    const bool isMp3 = extensionFor(path) == u"mp3"_s;
    const QFileInfo info(path);
    if (!isMp3 || !info.exists() || info.size() < minimumResultSize)
        throw PelinoAppError(u"MP3 转换结果无效，原音频已保留"_s);
}

QCoro::Task<void> runTool(QString name, QString program, QStringList arguments, ConversionOptions options)
{
    const ProcessOptions limits {.deadline = options.deadline, .grace = options.grace};
    const ProcessResult result = co_await runProcess(program, arguments, limits);
    if (!result.started)
        throw StudioError(u"无法启动 %1：%2"_s.arg(name, result.errorString));
    if (result.timedOut || result.cancelled)
        throw PelinoAppError(u"音频转 MP3 已取消或超时，原文件已保留"_s);
    if (result.crashed || result.exitCode != 0)
        throw PelinoAppError(u"M4A 转换 MP3 失败，原音频已保留"_s);
}

} // namespace

QString extensionFor(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(u"无法读取文件：%1（%2）"_s.arg(path, file.errorString()));
    char bytes[signatureBytes];
    const qint64 count = file.read(bytes, signatureBytes);
    if (count < 0)
        throw FileError(u"无法读取文件：%1（%2）"_s.arg(path, file.errorString()));
    const QByteArray head(bytes, count);

    // The brand after "ftyp" is not examined: every ISO media file goes through the converter.
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp")
        return u"m4a"_s;
    if (head.startsWith("RIFF"))
        return u"wav"_s;
    if (head.startsWith("fLaC"))
        return u"flac"_s;
    if (head.startsWith("ID3"))
        return u"mp3"_s;
    if (head.size() >= 2 && static_cast<uchar>(head[0]) == 0xFF && static_cast<uchar>(head[1]) >= 0xE0)
        return u"mp3"_s;
    throw PelinoAppError(u"音频内容无法识别，请重新同步；已保留原文件"_s);
}

QCoro::Task<QString> prepare(QString path, ConversionOptions options)
{
    // Absolute paths: no argument can start with "-" and be read as an option.
    const QString input = QFileInfo(path).absoluteFilePath();
    // Each future gets a statement of its own: g++ 12 can destroy temporaries of a co_await expression twice.
    auto check = onThreadPool([input] { return extensionFor(input); });
    const QString extension = (co_await check).take();
    const PathParts parts = splitExtension(input);
    // Temporaries have short names of their own: a name near the length limit must still convert.
    const QString folder = QFileInfo(input).absolutePath() + u'/';
    Temporaries temporaries;

    if (extension != u"m4a"_s) {
        if (parts.extension.toLower() == extension)
            co_return input;
        const QString target = parts.stem + u"."_s + extension;
        const QString copy = temporaries.add(folder + FileIO::temporaryName(u"."_s + extension));
        auto copied = onThreadPool([input, copy, target] {
            copyFile(input, copy);
            moveOver(copy, target);
            return target;
        });
        co_return (co_await copied).take();
    }

    const QString result = parts.stem + u".portal.mp3"_s;
    const QString encoded = temporaries.add(folder + FileIO::temporaryName(u".mp3"_s));
    const QString source = temporaries.add(folder + FileIO::temporaryName(u".m4a"_s));
    const QString pcm = temporaries.add(folder + FileIO::temporaryName(u".wav"_s));

    auto copied = onThreadPool([input, source] {
        copyFile(input, source);
        return source;
    });
    (co_await copied).take();
    // The file came from outside: the demuxer is fixed by the content check and only the file protocol is
    // allowed, so a crafted file can neither pick another demuxer nor make ffmpeg reach the network.
    // "-y": the output is the held temporary made above, written into where it is.
    const QString ffmpeg = u"ffmpeg"_s;
    const QStringList decode {u"-nostdin"_s, u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-protocol_whitelist"_s,
        u"file"_s, u"-f"_s, u"mov"_s, u"-i"_s, u"file:"_s + source, u"-map"_s, u"0:a:0"_s, u"-c:a"_s, u"pcm_s16le"_s,
        u"-f"_s, u"wav"_s, u"-y"_s, u"file:"_s + pcm};
    co_await runTool(ffmpeg, options.ffmpeg, decode, options);
    const QString lame = u"lame"_s;
    const QStringList encode {u"--silent"_s, u"-b"_s, u"192"_s, pcm, encoded};
    co_await runTool(lame, options.lame, encode, options);
    auto finished = onThreadPool([encoded, result] {
        checkEncoderOutput(encoded);
        moveOver(encoded, result);
        return result;
    });
    co_return (co_await finished).take();
}

} // namespace AudioCompatibility
