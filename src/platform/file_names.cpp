/*
 * Carries file names between the file system's bytes and QString: a byte outside valid UTF-8
 * becomes one code unit of its own in fromNative, and toNative turns it back. The listing, stat
 * and link functions convert at their edge and call POSIX directly, so ordinary and raw paths take
 * the same way. URLs and the Trash ask hasRawBytes first and leave paths without raw bytes to Qt.
 * What readable makes of a raw name is for display and no longer leads to the file. No state is
 * kept between calls.
 */
#include "platform/file_names.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

using namespace Qt::StringLiterals;

namespace FileNames {

namespace {

constexpr char16_t rawBase = 0xdc00; // + the byte, for 0x80…0xff

// Bytes below 0x80 are valid UTF-8 by themselves and need no mark, so the range starts at 0xdc80:
// byte 0xe9 is carried as 0xdce9.
bool isRaw(char16_t unit)
{
    return unit >= rawBase + 0x80 && unit <= rawBase + 0xff;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
qsizetype sequenceLength(const QByteArray& bytes, qsizetype at)
{
    // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end
    // of the array yields 0 without a length check.
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    const unsigned lead = byte(at);
    const auto continuation = [&](qsizetype i) { return (byte(i) & 0xc0) == 0x80; };
    if (lead < 0x80)
        return 1;
    // 0x80 to 0xbf cannot lead, and 0xc0 and 0xc1 could only start overlong forms of ASCII; all of
    // them fall through to 0.
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(at + 1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const unsigned second = byte(at + 1);
        const bool overlong = lead == 0xe0 && second < 0xa0;
        // 0xed with a second byte from 0xa0 on would encode a surrogate, which UTF-8 forbids: ed
        // a0 80 is therefore carried as three raw bytes.
        const bool surrogate = lead == 0xed && second >= 0xa0;
        return !overlong && !surrogate && continuation(at + 1) && continuation(at + 2) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const unsigned second = byte(at + 1);
        const bool overlong = lead == 0xf0 && second < 0x90;
        // f4 90 would begin U+110000, one past the last code point.
        const bool beyondUnicode = lead == 0xf4 && second >= 0x90;
        return !overlong && !beyondUnicode && continuation(at + 1) && continuation(at + 2) && continuation(at + 3) ? 4
                                                                                                                   : 0;
    }
    return 0;
}

// Where a name with raw bytes shows: GB18030 when all of it reads so, else UTF-8 with each raw byte as Latin-1.
QString readableName(const QString& name)
{
    if (!hasRawBytes(name))
        return name;
    // Stateless makes a multi-byte character cut off at the name's end an error instead of a
    // remainder kept for a next call.
    QStringDecoder gb18030("GB18030", QStringDecoder::Flag::Stateless);
    // Invalid when this Qt has no such codec; the name then shows as Latin-1.
    if (gb18030.isValid()) {
        // Storing the result in a QString is what runs the decoder, so hasError means something
        // only after this line. Bytes d6 d0, both raw in the path, read as "中".
        const QString decoded = gb18030(toNative(name));
        if (!gb18030.hasError())
            return decoded;
    }
    QString shown = name;
    for (QChar& c : shown) {
        if (isRaw(c.unicode()))
            c = QChar(c.unicode() - rawBase);
    }
    return shown;
}

// Both callers stat without following links; after a plain stat the link case could not occur.
// Devices, sockets and pipes come out as other.
Kind kindOfStat(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return Kind::link;
    if (S_ISREG(st.st_mode))
        return Kind::file;
    if (S_ISDIR(st.st_mode))
        return Kind::folder;
    return Kind::other;
}

QDateTime modifiedOf(const struct stat& st)
{
    // Widened before the multiplication, so a 32-bit time_t cannot overflow. Nanoseconds are cut
    // to whole milliseconds: 5 s and 1999999 ns give 5001.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

} // namespace

// Takes the longest valid run from `at`, then one bad byte, and starts again right behind it, so a
// valid sequence after a bad byte is still found: "a", e9, "b" becomes "a", 0xdce9, "b". The
// reserve suffices, as no sequence yields more code units than it has bytes.
QString fromNative(const QByteArray& bytes)
{
    QString path;
    path.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype run = at;
        qsizetype length = 0;
        while (run < bytes.size() && (length = sequenceLength(bytes, run)) > 0)
            run += length;
        path += QString::fromUtf8(bytes.constData() + at, run - at);
        if (run < bytes.size()) {
            path += QChar(rawBase + static_cast<unsigned char>(bytes[run]));
            ++run;
        }
        at = run;
    }
    return path;
}

QByteArray toNative(const QString& path)
{
    if (!hasRawBytes(path))
        return QFile::encodeName(path);
    QByteArray bytes;
    qsizetype from = 0;
    // Goes one step past the last unit, so that the text after the final raw unit is flushed by
    // the same code; the size checks keep that step from reading a unit. Between two adjacent raw
    // units the flushed piece is empty.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isRaw(path.at(i).unicode()))
            continue;
        bytes += QStringView(path).mid(from, i - from).toUtf8();
        if (i < path.size())
            bytes += char(path.at(i).unicode() - rawBase);
        from = i + 1;
    }
    return bytes;
}

bool hasRawBytes(const QString& path)
{
    return std::any_of(path.cbegin(), path.cend(), [](QChar c) { return isRaw(c.unicode()); });
}

QString readable(const QString& path)
{
    if (!hasRawBytes(path))
        return path;
    // The encoding is judged name by name, since folders of one path can come from different
    // sources. Splitting keeps empty parts, so a leading slash survives the join.
    QStringList names = path.split(u'/');
    for (QString& name : names)
        name = readableName(name);
    return names.join(u'/');
}

QUrl fileUrl(const QString& path)
{
    if (!hasRawBytes(path))
        return QUrl::fromLocalFile(path);
    // The bytes percent-encoded: QUrl keeps an escape that is not UTF-8 as it is.
    return QUrl::fromEncoded("file://" + toNative(path).toPercentEncoding("/"));
}

Kind kindOf(const QString& path)
{
    struct stat st;
    // Every failure counts as missing, a parent folder that may not be searched included.
    if (::lstat(toNative(path).constData(), &st) != 0)
        return Kind::missing;
    return kindOfStat(st);
}

// A dangling link does not exist here, though kindOf reports it as a link.
bool exists(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(toNative(path).constData(), &st) == 0;
}

bool isFile(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(toNative(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QList<Entry> entries(const QString& folder)
{
    // unique_ptr skips its deleter for a null pointer, so closedir runs only for a folder that was
    // opened.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(toNative(folder).constData()), ::closedir);
    if (!dir)
        return {};
    QList<Entry> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // Looked up relative to the open folder, which saves building a path for each entry. One
        // that vanished since readdir stays in the list, as missing and without a date.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            found.append(Entry {fromNative(name), Kind::missing, {}});
        else
            found.append(Entry {fromNative(name), kindOfStat(st), modifiedOf(st)});
    }
    return found;
}

bool linkOrCopy(const QString& from, const QString& to)
{
    const QByteArray source = toNative(from);
    const QByteArray target = toNative(to);
    if (::link(source.constData(), target.constData()) == 0)
        return true;
    // Only these two lead to a copy: EXDEV is another file system, EPERM is what one without hard
    // links answers. Any other error, such as EEXIST for a taken name, ends here.
    if (errno != EXDEV && errno != EPERM)
        return false;
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_EXCL keeps the copy as strict as link: an existing target is not overwritten.
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool copied = out >= 0;
    char buffer[1 << 16];
    while (copied) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        // A short write counts as a failure too, so a full disk does not pass for a finished copy.
        copied = ::write(out, buffer, size_t(got)) == got;
    }
    ::close(in);
    // close can be the first to report a write that failed late, on a network file system for one.
    if (out >= 0 && ::close(out) != 0)
        copied = false;
    // Without the check of `out`, a target that existed before and made the open fail would be
    // deleted here.
    if (!copied && out >= 0)
        ::unlink(target.constData()); // no half copy under the name
    return copied;
}

QString numbered(const QString& name, int n)
{
    // The number goes behind the whole name, extension included: "a.txt" with 2 becomes "a.txt
    // (2)".
    return n <= 1 ? name : name + u" ("_s + QString::number(n) + u')';
}

bool moveToTrash(const QString& path)
{
    if (!hasRawBytes(path))
        return QFile::moveToTrash(path);
    // Qt cannot reach the file: the home Trash of the freedesktop layout, by hand. The entry there gets a
    // readable name; the info file keeps the real bytes, so restoring gives the file its own name back.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Trash"_s;
    if (!QDir().mkpath(trash + u"/files"_s) || !QDir().mkpath(trash + u"/info"_s))
        return false;
    const QString base = readable(path.mid(path.lastIndexOf(u'/') + 1));
    const QByteArray source = toNative(path);
    // The second entry of a name is "name.2". Only a taken info name moves on to the next number;
    // any other failure gives up.
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? base : base + u'.' + QString::number(n);
        const QByteArray info = QFile::encodeName(trash + u"/info/"_s + name + u".trashinfo"_s);
        // The info file is claimed first: its name is the lock on the entry's name.
        const int fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const QByteArray text = "[Trash Info]\nPath=" + source.toPercentEncoding("/")
            + "\nDeletionDate=" + QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss"_s).toLatin1() + "\n";
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        ::close(fd);
        const QByteArray target = QFile::encodeName(trash + u"/files/"_s + name);
        // rename would silently replace a file already there, such as one left without its info
        // file, so the name is checked first. On failure the info file goes again, or the Trash
        // would list an entry without a file.
        if (written && !QFile::exists(QFile::decodeName(target))
            && ::rename(source.constData(), target.constData()) == 0)
            return true;
        ::unlink(info.constData());
        return false; // another disk, for one: the file stays where it is
    }
    return false;
}

} // namespace FileNames
