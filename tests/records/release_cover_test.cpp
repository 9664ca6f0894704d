/*
 * Checks how a picture becomes the square JPEG cover of a release: cropping, transparency,
 * orientation, size limits, reuse of a finished cover, folder clean-up, broken sources and memory
 * use. The helpers make the source pictures in memory, the huge PNGs byte by byte so that their
 * pixels are never allocated here. Before each test or row, init sets up a new temporary root with
 * the release folder inside it. A test then writes its source into that folder or beside it, calls
 * prepareReleaseCover and looks at sample pixels, sizes or the folder's entries. The memory test
 * leaves the rendering to a separate process.
 */
#include "records/song_artifact_store.h"

#include "platform/errors.h"

#include "test_files.h"
#include "test_processes.h"
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// sizeBounds compares the error's message with this text exactly, so a change of wording has to be
// made here as well.
const QString coverText = u"缺少生成结果的原始封面，请重新同步封面或选择已有图片"_s;

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // Ends the program rather than failing one test: QVERIFY returns without a value and so can't
    // be used in a function that returns bytes.
    if (!writer.write(image))
        qFatal("fixture image not encoded: %s", qPrintable(writer.errorString()));
    return bytes;
}

// Colour bands side by side, equally wide.
QImage bands(QSize size, const QList<QColor>& colours)
{
    QImage image(size, QImage::Format_RGB32);
    // The width must be divisible by the number of colours, as in 3000 / 3 = 1000. QImage leaves
    // new pixels uninitialised, and a remainder at the right edge would stay unpainted.
    const int width = size.width() / int(colours.size());
    QPainter painter(&image);
    for (int i = 0; i < colours.size(); ++i)
        painter.fillRect(i * width, 0, width, size.height(), colours.at(i));
    // The painter has to let go of the image before it is returned.
    painter.end();
    return image;
}

// An APP1 segment whose EXIF data holds only the orientation tag.
QByteArray exifOrientationSegment(quint8 orientation)
{
    // The lengths are passed explicitly because the data contains zero bytes, at which a plain C
    // string would end.
    QByteArray tiff("MM\0*\0\0\0\x08", 8); // big-endian, first IFD at 8
    tiff += QByteArray("\0\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // 0x0112 orientation, SHORT, count 1
    // The value field is four bytes wide and a SHORT sits at its start: for orientation 6 the
    // bytes are 0, 6, 0, 0.
    tiff += char(0) + QByteArray(1, char(orientation)) + QByteArray(2, '\0');
    tiff += QByteArray(4, '\0'); // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker. Here that is 6 + 26 + 2
    // = 34.
    const int length = int(payload.size()) + 2;
    return QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload;
}

// Bits of a deflate stream, packed from the lowest bit of each byte.
class BitWriter
{
public:
    // Plain numbers go lowest bit first, the opposite of code(). Mixing up the two gives an
    // unreadable stream.
    void bits(quint32 value, int count)
    {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    // Huffman codes go highest bit first.
    void code(quint32 value, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    // Writes out the last, partly filled byte with its upper bits zero. It is meant to be called
    // once, after all bits are in, because it doesn't reset the state.
    QByteArray finish()
    {
        if (m_used > 0)
            m_bytes += char(m_byte);
        return m_bytes;
    }

private:
    void bit(quint32 b)
    {
        // m_used stays between 0 and 7 here, so the bit lands in the next free place. The first
        // bits of zlibZeros, 1, then 1 and 0, then 00110 of the first code, make the byte 0x63.
        m_byte |= quint8(b << m_used);
        if (++m_used == 8) {
            m_bytes += char(m_byte);
            m_byte = 0;
            m_used = 0;
        }
    }
    QByteArray m_bytes;
    quint8 m_byte = 0;
    int m_used = 0;
};

// PNG fields and the zlib checksum are stored highest byte first, whatever the byte order of the
// machine.
QByteArray bigEndian(quint32 value)
{
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// A zlib stream of `count` zero bytes, about 13 bits per 258 of them: a literal zero, then copies of
// the byte before, all with the fixed codes.
QByteArray zlibZeros(qint64 count)
{
    BitWriter out;
    out.bits(1, 1); // last block
    out.bits(1, 2); // fixed codes
    out.code(0x30, 8); // literal 0
    // The literal above is already one of the zeros, so count must be at least 1.
    qint64 left = count - 1;
    // 258 is the longest copy deflate allows. For count 1000, 999 are left: three copies cover 774
    // and the loop below writes the other 225 as literals.
    for (; left >= 258; left -= 258) {
        // Code for length symbol 285, which takes no extra bits; distance code 0 takes none
        // either. That makes 8 + 5 = 13 bits for each copy.
        out.code(0xC5, 8); // length 258
        out.code(0, 5); // distance 1
    }
    for (; left > 0; --left)
        out.code(0x30, 8);
    out.code(0, 7); // end of block
    // Adler-32 keeps two sums modulo 65521. Zero bytes leave the first at its start value 1, and
    // the second grows by that 1 for each byte, so it ends as count modulo 65521.
    const quint32 adler = (quint32(count % 65521) << 16) | 1; // all bytes zero
    return QByteArray("\x78\x01", 2) + out.finish() + bigEndian(adler);
}

// The CRC-32 that PNG uses, worked out bit by bit without a table. The chunks made here are few
// and already compressed, so speed matters little.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended into the upper bits of
        // crc.
        crc ^= quint8(c);
        // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// The length covers the data alone, while the checksum covers the type and the data.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A side × side PNG of 8-bit samples, all zero (transparent black or black), built without ever
// holding its pixels: it is small on disk and huge decoded.
QByteArray hugePng(int side, bool rgba, bool interlaced)
{
    const int bytesPerPixel = rgba ? 4 : 1;
    struct Pass
    {
        int x0, y0, dx, dy;
    };
    // Start and step of the seven Adam7 passes in the order PNG prescribes. Without interlacing a
    // single pass takes every pixel.
    const QList<Pass> passes = interlaced
        ? QList<Pass> {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
        : QList<Pass> {{0, 0, 1, 1}};
    qint64 raw = 0; // each row of each pass: a filter byte (0, none) and its samples
    for (const Pass& pass : passes) {
        // Rounds up the number of columns a pass touches: for side 16000, start 4 and step 8 it is
        // (15996 + 7) / 8 = 2000. A picture too small to reach the start gives 0.
        const qint64 width = side > pass.x0 ? (side - pass.x0 + pass.dx - 1) / pass.dx : 0;
        const qint64 height = side > pass.y0 ? (side - pass.y0 + pass.dy - 1) / pass.dy : 0;
        // A pass without columns is left out of the stream entirely, filter bytes included.
        if (width > 0)
            raw += height * (1 + width * bytesPerPixel);
    }
    // Bit depth, colour type (6 is RGBA, 0 is grey), compression, filter method and interlacing,
    // in the order the IHDR chunk needs.
    const char format[] = {char(8), char(rgba ? 6 : 0), char(0), char(0), char(interlaced ? 1 : 0)};
    const QByteArray header = bigEndian(quint32(side)) + bigEndian(quint32(side)) + QByteArray(format, 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlibZeros(raw))
        + pngChunk("IEND", {});
}

// Hidden and system entries are listed too, so a temporary file left behind by the rendering would
// fail the comparisons. Sorting by name makes the order predictable.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QImage decodedFile(const QString& path)
{
    QImageReader reader(path);
    // Goes by the bytes, since some tests store JPEG data under another extension.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

bool near(QRgb pixel, const QColor& expected)
{
    constexpr int tolerance = 40; // JPEG and resampling blur
    return qAbs(qRed(pixel) - expected.red()) <= tolerance && qAbs(qGreen(pixel) - expected.green()) <= tolerance
        && qAbs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// Text for a failed pixel check, such as "340,0 is #fe0000".
QByteArray describe(int x, int y, QRgb pixel)
{
    return QByteArray::number(x) + ',' + QByteArray::number(y) + " is " + QColor(pixel).name().toLatin1();
}

} // namespace

// Qt Test calls init before each test function and each data row, so no test sees the files of
// another.
class ReleaseCoverTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void aspectFillCutsBothSides();
    void transparencyBecomesWhite();
    void orientationApplied();
    void sizeBounds_data();
    void sizeBounds();
    void ownOutputShortcut_data();
    void ownOutputShortcut();
    void tidiesFolder();
    void unusableSource_data();
    void unusableSource();
    void hugeSourceMemoryBounded_data();
    void hugeSourceMemoryBounded();

private:
    // Replacing the pointer in init destroys the old QTemporaryDir, which removes its folder and
    // everything in it.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_folder;
};

void ReleaseCoverTest::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // The release folder is a subfolder of the root, so a source can lie either inside it or
    // outside. The two cases differ: a source inside is removed after rendering, one outside
    // stays.
    m_folder = m_root->filePath(u"版本1"_s);
    QVERIFY(QDir().mkpath(m_folder));
}

// 3000 × 2000 at 1440 scales by 0.72 to 2160 × 1440, so 360 pixels go from each side: the red and blue
// thirds keep 360 pixels each, the green one 720 in the middle.
void ReleaseCoverTest::aspectFillCutsBothSides()
{
    const QString source = m_root->filePath(u"wide.png"_s);
    TestFiles::write(source, encoded(bands({3000, 2000}, {Qt::red, Qt::green, Qt::blue}), "png"));

    const QString output = SongArtifactStore::prepareReleaseCover(source, m_folder, 1440);

    QCOMPARE(output, m_folder + u"/封面.jpg"_s);
    QCOMPARE(entries(m_folder), QStringList {u"封面.jpg"_s});
    QVERIFY2(QFileInfo::exists(source), "a source outside the folder stays");
    // Reads the format from the content, so a PNG merely named .jpg would be caught.
    QImageReader reader(output);
    reader.setDecideFormatFromContent(true);
    QCOMPARE(reader.format(), QByteArray("jpeg"));
    const QImage cover = reader.read();
    QCOMPARE(cover.size(), QSize(1440, 1440));

    // The colours change at x = 360 and x = 1080. Samples 20 pixels to either side catch a wrong
    // crop but keep clear of the blur at the edges.
    const struct
    {
        int x;
        QColor colour;
    } expected[] = {
        {0, Qt::red},
        {340, Qt::red},
        {380, Qt::green},
        {720, Qt::green},
        {1060, Qt::green},
        {1100, Qt::blue},
        {1439, Qt::blue},
    };
    for (const auto& [x, colour] : expected) {
        for (const int y : {0, 720, 1439}) {
            const QRgb pixel = cover.pixel(x, y);
            QVERIFY2(near(pixel, colour), describe(x, y, pixel).constData());
        }
    }
}

void ReleaseCoverTest::transparencyBecomesWhite()
{
    // 64 × 32 scales by 4 to 256 × 128, and 64 pixels go from each side. The bar at 28 to 35 ends
    // up at 48 to 79, so x = 64 is inside it while 10 and 117 are well outside.
    QImage image(64, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(28, 0, 8, 32, Qt::black); // an opaque bar in the middle
    const QString source = m_root->filePath(u"clear.png"_s);
    TestFiles::write(source, encoded(image, "png"));

    const QImage cover = decodedFile(SongArtifactStore::prepareReleaseCover(source, m_folder, 128));

    QCOMPARE(cover.size(), QSize(128, 128));
    QVERIFY2(near(cover.pixel(10, 64), Qt::white), describe(10, 64, cover.pixel(10, 64)).constData());
    QVERIFY2(near(cover.pixel(117, 64), Qt::white), describe(117, 64, cover.pixel(117, 64)).constData());
    QVERIFY2(near(cover.pixel(64, 64), Qt::black), describe(64, 64, cover.pixel(64, 64)).constData());
}

// Stored 200 × 100 with red left and blue right, tagged "rotate 90° clockwise": upright it is 100 × 200
// with red on top, and the square keeps the middle rows.
void ReleaseCoverTest::orientationApplied()
{
    QByteArray jpeg = encoded(bands({200, 100}, {Qt::red, Qt::blue}), "jpeg");
    // Offset 2 is just behind the two-byte start marker, where the EXIF segment has to come.
    jpeg.insert(2, exifOrientationSegment(6));
    const QString source = m_root->filePath(u"photo.jpg"_s);
    TestFiles::write(source, jpeg);

    const QImage cover = decodedFile(SongArtifactStore::prepareReleaseCover(source, m_folder, 100));

    QCOMPARE(cover.size(), QSize(100, 100));
    // The square keeps rows 50 to 149 of the upright picture, so red turns to blue at cover row
    // 50. If the tag were ignored, the colours would change from left to right and both columns
    // would fail.
    for (const int x : {10, 90}) {
        QVERIFY2(near(cover.pixel(x, 15), Qt::red), describe(x, 15, cover.pixel(x, 15)).constData());
        QVERIFY2(near(cover.pixel(x, 85), Qt::blue), describe(x, 85, cover.pixel(x, 85)).constData());
    }
}

// Sizes from 1 to 8192 are rendered; both ends are tested with the value just beyond.
void ReleaseCoverTest::sizeBounds_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("renders");

    QTest::newRow("zero") << 0 << false;
    QTest::newRow("negative") << -1440 << false;
    QTest::newRow("one") << 1 << true;
    QTest::newRow("largest") << 8192 << true;
    QTest::newRow("one above largest") << 8193 << false;
}

void ReleaseCoverTest::sizeBounds()
{
    QFETCH(int, size);
    QFETCH(bool, renders);
    const QString source = m_folder + u"/cover.png"_s;
    TestFiles::write(source, encoded(bands({30, 20}, {Qt::red, Qt::green, Qt::blue}), "png"));

    if (!renders) {
        // Written out by hand because the message is compared as well as the exception type.
        try {
            SongArtifactStore::prepareReleaseCover(source, m_folder, size);
            QFAIL("no error thrown");
        } catch (const ArtifactError& e) {
            QCOMPARE(e.message(), coverText);
        }
        // A refused size must leave the source in place and no partial output beside it.
        QCOMPARE(entries(m_folder), QStringList {u"cover.png"_s});
        return;
    }
    const QString output = SongArtifactStore::prepareReleaseCover(source, m_folder, size);
    // size() reads the dimensions from the header, so the 8192-pixel cover needn't be decoded.
    QCOMPARE(QImageReader(output).size(), QSize(size, size));
    // The source lay inside the folder under a cover name, so it is gone once the new cover
    // exists.
    QCOMPARE(entries(m_folder), QStringList {u"封面.jpg"_s});
}

// An existing cover is kept as it is only if it is named .jpg, in either case, and already has the
// requested size. Otherwise it is rendered anew under the same name.
void ReleaseCoverTest::ownOutputShortcut_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<int>("storedSize");
    QTest::addColumn<bool>("untouched");

    QTest::newRow("jpg at the size") << u"封面.jpg"_s << 64 << true;
    QTest::newRow("JPG in capitals at the size") << u"封面.JPG"_s << 64 << true;
    QTest::newRow("jpg of another size") << u"封面.jpg"_s << 48 << false;
    QTest::newRow("png name at the size") << u"封面.png"_s << 64 << false;
    QTest::newRow("jpeg name at the size") << u"封面.jpeg"_s << 64 << false;
}

void ReleaseCoverTest::ownOutputShortcut()
{
    QFETCH(QString, filename);
    QFETCH(int, storedSize);
    QFETCH(bool, untouched);
    const QString output = m_folder + u'/' + filename;
    // JPEG data whatever the extension, so the .png and .jpeg rows show that the name alone is
    // enough to force a new rendering.
    const QByteArray before = encoded(bands({storedSize, storedSize}, {Qt::red, Qt::blue}), "jpeg");
    TestFiles::write(output, before);
    // Shows whether the clean-up ran: this file survives only when the stored cover is kept.
    TestFiles::write(m_folder + u"/cover.png"_s, encoded(bands({8, 8}, {Qt::green}), "png"));

    // Given with a "." segment: the same file after standardising.
    QCOMPARE(SongArtifactStore::prepareReleaseCover(m_folder + u"/./"_s + filename, m_folder, 64, filename), output);

    QCOMPARE(TestFiles::read(output) == before, untouched);
    QCOMPARE(QFileInfo::exists(m_folder + u"/cover.png"_s), untouched);
    QCOMPARE(decodedFile(output).size(), QSize(64, 64));
}

void ReleaseCoverTest::tidiesFolder()
{
    const QByteArray png = encoded(bands({40, 40}, {Qt::green}), "png");
    const QByteArray jpeg = encoded(bands({40, 40}, {Qt::green}), "jpeg");
    // Of these four, only 封面-发行-2.png is expected to remain. 选图.png goes because it is the source
    // and lies inside the folder, although its name isn't a cover's.
    for (const QString& name : {u"封面.png"_s, u"封面-发行-2.png"_s, u"封面自选.png"_s, u"选图.png"_s})
        TestFiles::write(m_folder + u'/' + name, png);
    // The .jpg files go, in capitals too, while 封面-发行.jpeg stays.
    for (const QString& name : {u"cover.jpg"_s, u"封面-发行.jpg"_s, u"封面-发行-1.JPG"_s, u"封面-发行.jpeg"_s})
        TestFiles::write(m_folder + u'/' + name, jpeg);
    // The song, the lyrics and the hidden file are no covers and must outlive the clean-up.
    TestFiles::write(m_folder + u"/song.mp3"_s, "ID3");
    TestFiles::write(m_folder + u"/歌词.txt"_s, "词");
    TestFiles::write(m_folder + u"/.hidden"_s, "x");

    SongArtifactStore::prepareReleaseCover(m_folder + u"/选图.png"_s, m_folder, 32); // a source of no cover name

    QCOMPARE(entries(m_folder),
        (QStringList {
            u".hidden"_s, u"song.mp3"_s, u"封面-发行-2.png"_s, u"封面-发行.jpeg"_s, u"封面.jpg"_s, u"歌词.txt"_s}));
}

// Broken, empty and missing sources must all raise ArtifactError and leave the folder as it was.
void ReleaseCoverTest::unusableSource_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty name below: no file at all
    QTest::addColumn<QString>("name");

    const QByteArray jpeg = encoded(bands({300, 200}, {Qt::red, Qt::green, Qt::blue}), "jpeg");
    const QByteArray png = encoded(bands({300, 200}, {Qt::red, Qt::green, Qt::blue}), "png");
    // Inverts 64 bytes in the middle, so the length and the header stay right and the damage shows
    // only when the picture data is read.
    QByteArray damagedPng = png;
    for (qsizetype i = png.size() / 2; i < png.size() / 2 + 64; ++i)
        damagedPng[i] = char(~damagedPng.at(i));

    QTest::newRow("truncated jpeg") << jpeg.left(jpeg.size() * 2 / 3) << u"cut.jpg"_s;
    // Only the two-byte end marker is missing. The picture data is complete, but the file must
    // still be refused.
    QTest::newRow("jpeg without its end") << jpeg.chopped(2) << u"cut.jpg"_s;
    QTest::newRow("truncated png") << png.left(png.size() / 2) << u"cut.png"_s;
    QTest::newRow("damaged png") << damagedPng << u"damaged.png"_s;
    QTest::newRow("zero bytes") << QByteArray() << u"empty.jpg"_s;
    QTest::newRow("text named jpg") << QByteArray("not a picture\n") << u"封面自选.jpg"_s;
    // The null name tells the test to write nothing and to pass the path of a file that doesn't
    // exist.
    QTest::newRow("missing") << QByteArray() << QString();
}

void ReleaseCoverTest::unusableSource()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    const QString source = m_folder + u'/' + (name.isEmpty() ? u"nothing.png"_s : name);
    if (!name.isEmpty())
        TestFiles::write(source, bytes);
    // Taken after the source is written, so the comparison below also shows that a rejected source
    // isn't deleted.
    const QStringList before = entries(m_folder);

    QVERIFY_THROWS_EXCEPTION(ArtifactError, SongArtifactStore::prepareReleaseCover(source, m_folder, 64));
    QCOMPARE(entries(m_folder), before);
}

void ReleaseCoverTest::hugeSourceMemoryBounded_data()
{
    QTest::addColumn<QString>("kind");
    // For the PNG rows either outcome passes as long as memory stays low; the JPEG has to be
    // rendered.
    QTest::addColumn<bool>("mayBeRefused");
    QTest::newRow("16000² interlaced RGBA png") << u"rgba png"_s << true;
    QTest::newRow("16000² interlaced grey png") << u"grey png"_s << true;
    QTest::newRow("8000² grey jpeg, shrunk while decoding") << u"grey jpeg"_s << false;
}

// Rendered in a process of its own, whose peak memory is the rendering's: a source that cannot be
// shrunk while decoding is refused from its header, one that can renders in little memory.
void ReleaseCoverTest::hugeSourceMemoryBounded()
{
    QFETCH(QString, kind);
    QFETCH(bool, mayBeRefused);
    const QString source = m_root->filePath(u"huge.image"_s);
    if (kind == u"grey jpeg"_s) {
        // This takes 64 MB in the test's own process, which doesn't count towards the worker's
        // peak.
        QImage image(8000, 8000, QImage::Format_Grayscale8);
        image.fill(128);
        QVERIFY(image.save(source, "jpeg", 90));
    } else {
        // The interlaced RGBA picture has 1,024,030,000 raw bytes, filter bytes included, yet at
        // 13 bits per 258 of them the file comes to about 6.4 MB.
        const QByteArray png = hugePng(16000, kind == u"rgba png"_s, true);
        QVERIFY(png.size() < 10'485'760); // a download the cover size limit lets through
        TestFiles::write(source, png);
        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        // Makes sure Qt can read the handmade header. Otherwise the worker might refuse the file
        // as broken, and the memory check would prove nothing.
        QCOMPARE(QImageReader(&buffer).size(), QSize(16000, 16000));
    }

    QProcess worker;
    TestProcesses::endWithTest(worker);
    // COVER_RENDER_WORKER must be defined by the build as a string literal with the worker's path.
    // The arguments are the source, the output folder and the cover size.
    worker.start(QStringLiteral(COVER_RENDER_WORKER), {source, m_folder, u"1440"_s});
    // Also false if the worker couldn't be started, so that case fails here and not at the output
    // below.
    QVERIFY(worker.waitForFinished(120'000));
    const QStringList result = QString::fromUtf8(worker.readAllStandardOutput()).trimmed().split(u' ');
    // The worker prints an outcome and its peak memory in KiB, separated by one space. The count
    // is checked before the parts are used by index.
    QCOMPARE(result.size(), 2);
    QVERIFY2(
        result.at(0) == u"rendered"_s || (mayBeRefused && result.at(0) == u"refused"_s), qPrintable(result.join(u' ')));
    // 292,968 KiB. The RGBA picture would take 1,024,000,000 bytes decoded in full, more than
    // three times the limit.
    constexpr qint64 limitKiB = 300'000'000 / 1024;
    // toLongLong() gives 0 for text that isn't a number, so the lower bound also catches an
    // unreadable figure.
    QVERIFY2(result.at(1).toLongLong() > 0 && result.at(1).toLongLong() < limitKiB,
        qPrintable(u"peak %1 KiB"_s.arg(result.at(1))));
    // After a refusal there is no cover to decode.
    if (result.at(0) == u"rendered"_s)
        QCOMPARE(decodedFile(m_folder + u"/封面.jpg"_s).size(), QSize(1440, 1440));
}

// QImage and a QPainter drawing plain rectangles on it work without a GUI application, so the test
// needs no display.
QTEST_GUILESS_MAIN(ReleaseCoverTest)
#include "release_cover_test.moc"
