#include "records/song_artifact_store.h"

#include "platform/file_io.h"
#include "platform/file_names.h"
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
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <cmath>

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

// What one cover may take while it is decoded (five may render at once). A source that needs more is
// refused from its header, before anything is decoded.
constexpr qint64 maxDecodeBytes = qint64(128) << 20;

// What the decoder of a JPEG needs to know from its segments.
struct JpegLayout
{
    bool complete = false; // reaches its end-of-image marker
    bool buffered = false; // progressive or several scans: the decoder keeps every coefficient
    int components = 0;
};

// libjpeg pads a scan that is cut short with grey and only warns, so a truncated download would render
// as a cover. A complete JPEG reaches its end-of-image marker through its segments.
JpegLayout jpegLayout(const QByteArray& bytes)
{
    JpegLayout layout;
    const auto at = [&bytes](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const qsizetype n = bytes.size();
    if (n < 4 || at(0) != 0xFF || at(1) != 0xD8)
        return layout;
    int scans = 0;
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
        if (marker == 0xD9) {
            layout.complete = true;
            layout.buffered = layout.buffered || scans > 1;
            return layout;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length field
        if (i + 1 >= n)
            return layout;
        const qsizetype length = (qsizetype(at(i)) << 8) | at(i + 1);
        if (length < 2)
            return layout;
        const bool startOfFrame
            = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame && i + 7 < n) {
            layout.buffered = layout.buffered || (marker & 0x03) == 0x02; // progressive frames
            layout.components = at(i + 7);
        }
        i += length;
        if (marker != 0xDA)
            continue;
        ++scans;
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
    return layout;
}

qint64 pixels(QSize size)
{
    return qint64(size.width()) * size.height();
}

// Bytes the decoder holds at once to give `target` from a source stored at `stored`: the decoded image,
// a 32-bit copy where scaling needs one, the scaled result, and a JPEG's coefficients when it keeps them.
qint64 decodeCost(const QImageReader& reader, const JpegLayout& jpeg, QSize stored, QSize target)
{
    const qint64 result = stored == target ? 0 : pixels(target) * 4;
    if (reader.format() == "jpeg") {
        // The decoder scales by n/8 while decoding, to the smallest n that still covers the target.
        const double factor = qMin(double(stored.width()) / target.width(), double(stored.height()) / target.height());
        const int eighths = qBound(1, int(std::ceil(8 / factor)), 8);
        const QSize decoded((stored.width() * eighths + 7) / 8, (stored.height() * eighths + 7) / 8);
        const qint64 coefficients = jpeg.buffered ? pixels(stored) * qMax(1, jpeg.components) * 2 : 0;
        return pixels(decoded) * 4 + coefficients + result;
    }
    const int depth = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
    const qint64 decoded = pixels(stored) * qMax(depth, 32) / 8;
    const qint64 converted = depth == 32 ? 0 : pixels(stored) * 4; // scaling and drawing work in 32 bits
    return decoded + converted + result;
}

// Image 0 of the bytes, its format told by the content alone; a null image when it cannot be decoded or
// would take more than maxDecodeBytes. `upright` applies the stored orientation. `fill` (0: none) asks for
// no more than aspect-filling a fill × fill square needs; `maxSide` caps the longer side. Never enlarges.
QImage decodeImage(const QByteArray& bytes, bool upright, int fill, int maxSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(upright);
    if (!reader.canRead())
        return {};
    JpegLayout jpeg;
    if (reader.format() == "jpeg") {
        jpeg = jpegLayout(bytes);
        if (!jpeg.complete)
            return {};
    }
    // Sizes are those stored, before the orientation is applied; aspect fill of a square does not care.
    const QSize stored = reader.size();
    if (!stored.isValid())
        return {}; // a format that tells no size before decoding might be of any size
    QSize target = stored;
    if (fill > 0) {
        const QSize filling = stored.scaled(fill, fill, Qt::KeepAspectRatioByExpanding);
        if (filling.width() < stored.width())
            target = filling;
    }
    if (maxSide > 0 && qMax(target.width(), target.height()) > maxSide)
        target = stored.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
    target = target.expandedTo(QSize(1, 1));
    if (decodeCost(reader, jpeg, stored, target) > maxDecodeBytes)
        return {};
    if (target != stored)
        reader.setScaledSize(target);
    return reader.read();
}

// The size the header states, without decoding; invalid when it cannot be read.
QSize headerSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    return reader.canRead() ? reader.size() : QSize();
}

bool isSquareImage(const QByteArray& bytes, int size)
{
    if (headerSize(bytes) != QSize(size, size))
        return false;
    const QImage image = decodeImage(bytes, false, 0, 0);
    return !image.isNull() && image.width() == size && image.height() == size;
}

// Aspect fill on an opaque white sRGB canvas, drawn straight from the decoded image; a null image when
// memory runs out.
QImage renderSquare(QImage image, int size)
{
    QImage canvas(size, size, QImage::Format_RGB32);
    if (image.isNull() || canvas.isNull())
        return {};
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        // Colour conversion works on 32-bit pixels; the decoded image is no bigger than the canvas needs.
        if (image.depth() != 32)
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        image.convertToColorSpace(QColorSpace::SRgb);
    }
    canvas.setColorSpace(QColorSpace::SRgb);
    canvas.fill(Qt::white);
    const double scale = qMax(double(size) / image.width(), double(size) / image.height());
    const QSizeF drawn(image.width() * scale, image.height() * scale);
    const QRectF placed(QPointF((size - drawn.width()) * 0.5, (size - drawn.height()) * 0.5), drawn);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(placed, image);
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

// The first name below `root` on the way to `path`, or nothing when the path does not lie below it.
std::optional<QString> nameBelow(const QString& root, const QString& path)
{
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    const QString clean = standardised(path);
    if (!clean.startsWith(prefix) || clean.size() == prefix.size())
        return std::nullopt;
    return clean.mid(prefix.size()).section(u'/', 0, 0);
}

// The names below `root` that the record claims: its output folder and the folders of its files.
void addClaims(const QString& root, const GenerationRecord& record, QSet<QString>& claims)
{
    if (record.outputFolder) {
        if (const std::optional<QString> name = nameBelow(root, *record.outputFolder))
            claims.insert(*name);
    }
    for (const QString& file : record.audioFiles) {
        if (file.isEmpty())
            continue;
        if (const std::optional<QString> name = nameBelow(root, file))
            claims.insert(*name);
    }
}

bool missingOrEmpty(const QString& path)
{
    const FileNames::Kind kind = FileNames::kindOf(path);
    return kind == FileNames::Kind::missing || (kind == FileNames::Kind::folder && FileNames::entries(path).isEmpty());
}

} // namespace

QString songFolder(const QString& root, const QString& name, const GenerationRecord& record, const RecordList& records)
{
    const QString base = standardised(root);
    QSet<QString> others;
    for (const GenerationRecord& other : records) {
        if (other.id != record.id)
            addClaims(base, other, others);
    }
    QSet<QString> own;
    addClaims(base, record, own);
    for (int n = 1;; ++n) {
        const QString candidate = FileNames::numbered(name, n);
        if (others.contains(candidate))
            continue;
        const QString path = QDir(base).filePath(candidate);
        if (own.contains(candidate) || missingOrEmpty(path))
            return path;
    }
}

void saveCompanions(const QString& /*title*/, const std::optional<QString>& lyrics, const QString& folder)
{
    const QString dir = standardised(folder);
    FileIO::makeFolder(dir);
    if (!lyrics || lyrics->trimmed().isEmpty())
        return;
    const QString path = dir + u'/' + lyricsFileName;
    const QByteArray bytes = lyrics->toUtf8();
    // Each start of the release manager passes every job's lyrics through here: what is on disk stays.
    if (QFileInfo(path).size() == bytes.size() && tryReadFile(path) == bytes)
        return;
    FileIO::writeAtomically(path, bytes);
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
    const QImage image = decodeImage(*bytes, true, size, maxCoverSize);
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

    // Held while it is read, so a sweep of the folder leaves it alone; the renderer deletes a source lying in
    // the folder, and dropping it removes it where the renderer never gets there.
    FileIO::HeldTemporary temporary(dir + u"/.qv-source-cover-"_s + FileIO::newUuid() + u".image"_s);
    temporary.write(data);

    const QString path = prepareReleaseCover(temporary.path(), dir, generatedCoverSize, coverFileName);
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

void removeLeftoverTemporaries(const QString& folder)
{
    static const QString uuid = u"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"_s;
    // Held from before their names appear (FileIO::HeldTemporary): the conversion's ".tmp-<UUID>.<ext>",
    // the cover's source and the download's partial file.
    static const QRegularExpression held(
        u"^(\\.tmp-%1\\.[a-z0-9]+|\\.qv-source-cover-%1\\.image|\\.qv-download-%1\\.part)$"_s.arg(uuid));
    // An atomic write's own, locked just after it was made.
    static const QRegularExpression written(u"^\\.tmp-%1$"_s.arg(uuid));
    const QStringList names
        = QDir(folder).entryList({u".*"_s}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (held.match(name).hasMatch())
            FileIO::removeAbandoned(folder + u'/' + name, std::chrono::seconds(0));
        else if (written.match(name).hasMatch())
            FileIO::removeAbandoned(folder + u'/' + name, FileIO::lockPendingGrace);
    }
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
