#include "records/song_artifact_store.h"

#include "platform/file_io.h"
#include "platform/user_defaults.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPainter>
#include <QScopeGuard>
#include <QStringList>
#include <QVariantMap>

using namespace Qt::StringLiterals;

ArtifactError::ArtifactError()
    : StudioError(u"缺少生成结果的原始封面，请重新同步封面或选择已有图片"_s)
{
}

namespace SongArtifactStore {

namespace {

const QString lyricsFileName = u"歌词.txt"_s;
const QString coverFileName = u"封面.jpg"_s;
const QString legacySourceFileName = u"封面来源.json"_s;
const QString legacySourceTextFileName = u"原封面来源.txt"_s;
const QString registryKey = u"generatedCoverSourceRegistry"_s;

constexpr int maxCoverSize = 8192;
constexpr int generatedCoverSize = 1440;
constexpr qsizetype maxGeneratedCoverBytes = 10'485'760;
constexpr int jpegQuality = 92;

// Lookup order of cover(): the operator's own choice first.
const QStringList coverNames = {
    u"封面自选.png"_s,
    u"封面自选.jpg"_s,
    u"封面自选.jpeg"_s,
    u"封面.jpg"_s,
    u"封面.png"_s,
    u"封面.jpeg"_s,
    u"cover.png"_s,
    u"cover.jpg"_s,
    u"cover.jpeg"_s,
};

// Removed once a cover has been rendered, so that one cover remains. "封面.jpg" is the normal output.
const QStringList staleCoverNames = {
    u"封面.png"_s,
    u"封面.jpeg"_s,
    u"封面自选.png"_s,
    u"封面自选.jpg"_s,
    u"封面自选.jpeg"_s,
    u"cover.png"_s,
    u"cover.jpg"_s,
    u"cover.jpeg"_s,
    u"封面-发行.jpg"_s,
};
const QString releaseCoverPrefix = u"封面-发行-"_s;

using SourceRecord = QMap<QString, QString>;

QString standardised(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QByteArray> tryReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Qt's default 256 MiB cap refuses an 8192² RGBA image; stay bounded all the same.
void allowLargeImages()
{
    static const bool raised = [] {
        QImageReader::setAllocationLimit(1024);
        return true;
    }();
    Q_UNUSED(raised);
}

// libjpeg pads a scan that is cut short with grey and only warns, so a truncated download would render
// as a cover. A complete JPEG reaches its end-of-image marker through its segments.
bool jpegReachesEnd(const QByteArray& bytes)
{
    const auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const qsizetype n = bytes.size();
    if (n < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return false;
    qsizetype i = 2;
    while (i + 1 < n) {
        if (at(i) != 0xFF) { // stray bytes between segments: skip them as the decoder does
            ++i;
            continue;
        }
        const unsigned char marker = at(i + 1);
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0xD9)
            return true;
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length field
        if (i + 1 >= n)
            return false;
        const qsizetype length = (qsizetype(at(i)) << 8) | at(i + 1);
        if (length < 2)
            return false;
        i += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data of a scan runs to the next marker other than stuffing and restarts.
        while (i + 1 < n) {
            if (at(i) == 0xFF) {
                const unsigned char next = at(i + 1);
                if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7))
                    break;
                i += 2;
                continue;
            }
            ++i;
        }
    }
    return false;
}

// Image 0 of the bytes, its format told by the content alone; a null image when it cannot be decoded.
// `upright` applies the stored orientation; `maxSide` (0: none) caps the longer side, never enlarging.
QImage decodeImage(const QByteArray& bytes, bool upright, int maxSide)
{
    allowLargeImages();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(upright);
    if (!reader.canRead())
        return {};
    if (reader.format() == "jpeg" && !jpegReachesEnd(bytes))
        return {};
    if (maxSide > 0) {
        // The decoder scales in stored orientation, before the orientation is applied.
        const QSize stored = reader.size();
        if (stored.isValid() && qMax(stored.width(), stored.height()) > maxSide)
            reader.setScaledSize(stored.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (!image.isNull() && maxSide > 0 && qMax(image.width(), image.height()) > maxSide) {
        // A format that tells no size before decoding.
        image = image.scaled(QSize(maxSide, maxSide), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

bool isSquareImage(const QByteArray& bytes, int size)
{
    const QImage image = decodeImage(bytes, false, 0);
    return !image.isNull() && image.width() == size && image.height() == size;
}

// Aspect fill on an opaque white sRGB canvas; a null image when memory runs out.
QImage renderSquare(QImage image, int size)
{
    // Aspect fill shows exactly the centred square of the shorter side: cut it out before scaling.
    const int side = qMin(image.width(), image.height());
    image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage canvas(size, size, QImage::Format_RGB32);
    if (image.isNull() || canvas.isNull())
        return {};
    canvas.setColorSpace(QColorSpace::SRgb);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(0, 0, image);
    painter.end();
    return canvas;
}

QByteArray encodeJpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    if (!writer.write(image))
        return {};
    return bytes;
}

void removeItem(const QFileInfo& item)
{
    // A link is removed itself, never what it points to.
    if (item.isDir() && !item.isSymLink()) {
        if (!QDir(item.filePath()).removeRecursively())
            throw FileError(u"无法删除文件：%1"_s.arg(item.filePath()));
        return;
    }
    QFile file(item.filePath());
    if (!file.remove())
        throw FileError(u"无法删除文件：%1（%2）"_s.arg(item.filePath(), file.errorString()));
}

// Leaves one cover in the folder: other variants, release leftovers and a source inside the folder go.
void tidyCovers(const QString& folder, const QString& output, const QString& source)
{
    const QDir dir(folder);
    if (!dir.isReadable())
        throw FileError(u"无法读取文件夹：%1"_s.arg(folder));
    const QFileInfoList members
        = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& member : members) {
        const QString path = folder + u'/' + member.fileName();
        if (path == output)
            continue;
        const QString name = member.fileName();
        const bool stale = staleCoverNames.contains(name)
            || (name.startsWith(releaseCoverPrefix) && member.suffix().toLower() == u"jpg"_s);
        if (path == source || stale)
            removeItem(member);
    }
}

std::optional<SourceRecord> sourceRecordFrom(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    SourceRecord record;
    const QVariantMap map = value.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return std::nullopt;
        record.insert(it.key(), it.value().toString());
    }
    return record;
}

// The stored registry as folder path to source record; anything but that counts as empty.
QVariantMap readRegistry(const UserDefaults& defaults)
{
    const QVariant value = defaults.value(registryKey);
    if (value.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap registry = value.toMap();
    for (const QVariant& entry : registry) {
        if (!sourceRecordFrom(entry))
            return {};
    }
    return registry;
}

std::optional<SourceRecord> coverInfo(const QString& folder, const UserDefaults& defaults)
{
    const QVariantMap registry = readRegistry(defaults);
    const auto it = registry.constFind(standardised(folder));
    if (it == registry.constEnd())
        return std::nullopt;
    return sourceRecordFrom(*it);
}

void saveCoverInfo(const SourceRecord& record, const QString& folder, UserDefaults& defaults)
{
    QVariantMap entry;
    for (auto it = record.constBegin(); it != record.constEnd(); ++it)
        entry.insert(it.key(), it.value());
    QVariantMap registry = readRegistry(defaults);
    registry.insert(standardised(folder), entry);
    defaults.set(registryKey, registry);
}

void removeLegacyCoverInfo(const QString& folder)
{
    QFile::remove(folder + u'/' + legacySourceFileName);
    QFile::remove(folder + u'/' + legacySourceTextFileName);
}

// The source record of a folder from before the registry: a JSON object of strings.
std::optional<SourceRecord> legacyCoverInfo(const QString& folder)
{
    const std::optional<QByteArray> bytes = tryReadFile(folder + u'/' + legacySourceFileName);
    if (!bytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return std::nullopt;
    SourceRecord record;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        record.insert(it.key(), it.value().toString());
    }
    return record;
}

} // namespace

void saveCompanions(const QString& /*title*/, const std::optional<QString>& lyrics, const QString& folder)
{
    const QString dir = standardised(folder);
    FileIO::makeFolder(dir);
    if (!lyrics || lyrics->trimmed().isEmpty())
        return;
    FileIO::writeAtomically(dir + u'/' + lyricsFileName, lyrics->toUtf8());
}

QString cover(const QString& /*title*/, const QString& folder)
{
    const QString dir = standardised(folder);
    for (const QString& name : coverNames) {
        const QString path = dir + u'/' + name;
        if (QFileInfo::exists(path))
            return path;
    }
    throw ArtifactError();
}

QString prepareReleaseCover(const QString& source, const QString& folder, int size, const QString& filename)
{
    const QString dir = standardised(folder);
    const QString output = standardised(dir + u'/' + filename);
    const QString sourcePath = standardised(source);

    if (sourcePath == output && QFileInfo(sourcePath).suffix().toLower() == u"jpg"_s) {
        const std::optional<QByteArray> current = tryReadFile(sourcePath);
        if (current && isSquareImage(*current, size))
            return output;
    }
    if (size < 1 || size > maxCoverSize)
        throw ArtifactError();

    const std::optional<QByteArray> bytes = tryReadFile(sourcePath);
    if (!bytes)
        throw ArtifactError();
    const QImage image = decodeImage(*bytes, true, maxCoverSize);
    if (image.isNull())
        throw ArtifactError();
    const QImage canvas = renderSquare(image, size);
    if (canvas.isNull())
        throw ArtifactError();
    const QByteArray jpeg = encodeJpeg(canvas);
    if (jpeg.isEmpty())
        throw ArtifactError();

    FileIO::writeAtomically(output, jpeg);
    tidyCovers(dir, output, sourcePath);
    return output;
}

RenderedCover renderGeneratedCover(const QByteArray& data, const QString& folder)
{
    if (data.isEmpty() || data.size() > maxGeneratedCoverBytes)
        throw ArtifactError();
    {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        if (!QImageReader(&buffer).canRead())
            throw ArtifactError();
    }
    const QString dir = standardised(folder);
    FileIO::makeFolder(dir);

    // The renderer deletes a source lying in the folder; this guard covers the paths where it never gets there.
    const QString temporary = dir + u"/.qv-source-cover-"_s + FileIO::newUuid() + u".image"_s;
    const auto removeTemporary = qScopeGuard([&temporary] { QFile::remove(temporary); });
    FileIO::writeAtomically(temporary, data);

    const QString path = prepareReleaseCover(temporary, dir, generatedCoverSize, coverFileName);
    return {path, sha256Hex(FileIO::readAll(path))};
}

void recordGeneratedCover(
    const RenderedCover& cover, const QString& sourceURL, const QString& folder, UserDefaults& defaults)
{
    saveCoverInfo({{u"url"_s, sourceURL}, {u"sha256"_s, cover.sha256}}, folder, defaults);
    removeLegacyCoverInfo(standardised(folder));
}

QString saveGeneratedCover(
    const QByteArray& data, const QString& sourceURL, const QString& folder, UserDefaults& defaults)
{
    const RenderedCover rendered = renderGeneratedCover(data, folder);
    recordGeneratedCover(rendered, sourceURL, folder, defaults);
    return rendered.path;
}

bool hasGeneratedCover(const QString& sourceURL, const QString& folder, UserDefaults& defaults)
{
    const QString dir = standardised(folder);
    std::optional<SourceRecord> record = coverInfo(dir, defaults);
    if (!record) {
        record = legacyCoverInfo(dir);
        if (!record)
            return false;
        saveCoverInfo(*record, dir, defaults);
        removeLegacyCoverInfo(dir);
    }
    if (record->isEmpty() || !record->contains(u"url"_s) || record->value(u"url"_s) != sourceURL)
        return false;

    const std::optional<QByteArray> bytes = tryReadFile(dir + u'/' + coverFileName);
    if (!bytes || !isSquareImage(*bytes, generatedCoverSize))
        return false;
    const auto digest = record->constFind(u"sha256"_s);
    return digest != record->constEnd() && *digest == sha256Hex(*bytes);
}

} // namespace SongArtifactStore
